/*
 * Builds test images from fixed seeds, so the same arguments give the same bytes in every run.
 * noise() is the source of randomness for prose() and for the extra bytes of packed(), while
 * program() draws from a generator of its own and places references with refer(). packed() cuts
 * contents into chunks, compresses them and records in a Packing how they lie, so that the
 * engine's view of the container can be checked against it.
 */
#include "support/delta_samples.h"

#include <algorithm>
#include <random>

#include "delta/encoding.h"

namespace support {
namespace {

using delta_maker::Code;
using delta_maker::Output;
using Kind = delta_maker::Packing::Kind;

// Appends one reference from the current end of `out` to `destination`. For a backward reference
// `distance` wraps around, and the masks then keep the low bits of the negative offset.
void refer(Output& out, Code code, uint32_t destination, uint32_t load_address) {
  const uint32_t distance = destination - delta_maker::size_of(out.bytes);
  if (code == Code::kArm) {
    // ARM's BL counts in words from 8 bytes past itself. From 24 to 256 the distance is 232, so
    // the field is 224 / 4 = 56.
    out.u32(0xEB000000 | ((distance - 8) >> 2 & 0xFFFFFF));
  } else if (code == Code::kThumb) {
    // Thumb's BL is a pair of halfwords that counts from 4 bytes past itself: the upper 11 bits of
    // the offset go first, then the lower 11, in units of 2 bytes.
    out.u16(0xF000 | ((distance - 4) >> 12 & 0x7FF)).u16(0xF800 | ((distance - 4) >> 1 & 0x7FF));
  } else if (code == Code::kX86) {
    // The x86 call counts from the end of its own five bytes.
    out.u8(0xE8).u32(distance - 5);
  } else {
    // Any other code gets an absolute address, the only case in which load_address matters.
    out.u32(load_address + destination);
  }
}

// Sets the last bit of a raw stream if it is only padding, as another compressor might.
void vary_padding(Buffer& stream, View plain) {
  // Deflate fills bytes from the lowest bit, so the top bit of the last byte is the last of the
  // stream. The flip stays only if the stream still inflates to `plain`.
  stream.back() ^= 0x80;
  const auto result = delta_maker::inflated(stream, false);
  if (!result || !std::ranges::equal(result->plain, plain)) stream.back() ^= 0x80;
}

}  // namespace

Buffer noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Buffer bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// The 256 words always come from seed 0, so texts with different seeds share a vocabulary and
// differ in word order. Repeated words make it compressible, unlike noise.
Buffer prose(size_t size, uint32_t seed) {
  constexpr size_t kWordLength = 6;
  const Buffer words = noise(256 * kWordLength, 0);
  Buffer bytes;
  for (const uint8_t word : noise(size / kWordLength + 1, seed)) {
    bytes.insert(bytes.end(), &words[word * kWordLength], &words[word * kWordLength] + kWordLength);
  }
  bytes.resize(size);
  return bytes;
}

Buffer concatenated(std::initializer_list<View> parts) {
  Output out;
  for (const View part : parts) out.raw(part);
  return out.bytes;
}

Buffer inserted(View bytes, size_t offset, View addition) {
  return concatenated({bytes.first(offset), addition, bytes.subspan(offset)});
}

Buffer speckled(View bytes, size_t period) {
  Buffer changed(bytes.begin(), bytes.end());
  // `period` must not be 0, or the loop would not advance. A period of 100 changes bytes 50, 150,
  // 250 and so on.
  for (size_t i = period / 2; i < changed.size(); i += period) ++changed[i];
  return changed;
}

Buffer program(Code code, uint32_t functions, bool second_version, uint32_t load_address) {
  constexpr uint32_t kFunctionSize = 256, kNewFunctionSize = 64, kNewAfterEvery = 8;
  constexpr uint32_t kCalls = 8, kBytesBetweenCalls = 24;
  const auto start_of = [&](uint32_t function) {
    // Evaluated from left to right, so the division rounds down to whole groups of eight. Function
    // 17 starts at 4352 in the first version and at 4352 + 2 * 64 = 4480 in the second.
    return function * kFunctionSize + second_version * function / kNewAfterEvery * kNewFunctionSize;
  };
  Output out;
  // Both versions draw the same sequence, so bodies and targets agree and only the addresses move.
  std::mt19937 random(1);
  for (uint32_t function = 0; function < functions; ++function) {
    out.bytes.resize(start_of(function), 0x55);
    for (uint32_t call = 0; call < kCalls; ++call) {
      // Gives eight values, all below 0x80, so filler cannot be mistaken for the opcode bytes that
      // refer() writes.
      for (uint32_t i = 0; i < kBytesBetweenCalls; ++i) out.u8(0x20 | (random() & 0x51));
      refer(out, code, start_of(random() % functions), load_address);
    }
    out.bytes.resize(start_of(function) + kFunctionSize, 0x20);
  }
  return out.bytes;
}

PackedSample packed(View contents, uint32_t chunk_size, bool wrapped, bool varied, bool members) {
  constexpr size_t kMemberHeader = 8;
  Output out{varied ? noise(100, 1) : Buffer()};
  delta_maker::Packing packing{delta_maker::size_of(out.bytes), chunk_size, wrapped};
  for (uint32_t index = 0; !contents.empty(); ++index) {
    // A chunk_size of 0 wraps to the largest value here and takes everything. With 1000 and 2500
    // bytes left, min(999, 2499) + 1 gives 1000.
    const View plain = contents.first(std::min<size_t>(chunk_size - 1, contents.size() - 1) + 1);
    contents = contents.subspan(plain.size());
    const Kind kind = varied && index % 7 == 3    ? Kind::kStored
                      : members && index % 7 == 5 ? Kind::kMember
                                                  : Kind::kDeflated;
    Buffer stage(plain.begin(), plain.end());
    if (kind == Kind::kMember) {
      // Leaves the first eight bytes plain and compresses the rest; the step below then compresses
      // both together. The chunk must hold at least those eight bytes.
      stage = concatenated({plain.first(kMemberHeader),
                            delta_maker::deflated(plain.subspan(kMemberHeader), 6, wrapped)});
    }
    Buffer chunk = stage;
    if (kind != Kind::kStored) {
      chunk = delta_maker::deflated(stage, varied && index % 7 == 6 ? 1 : 9, wrapped);
      if (varied && !wrapped && index % 7 == 0) vary_padding(chunk, stage);
    }
    // Records where the chunk ends in the output, counting the bytes in front, and not its length.
    packing.chunks.push_back({delta_maker::size_of(out.raw(chunk).bytes), kind});
  }
  if (varied) out.raw(noise(50, 2));
  return {out.bytes, packing};
}

}  // namespace support
