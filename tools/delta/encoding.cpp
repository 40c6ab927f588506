/*
 * Packs numbers, headers and compressed streams into the bytes of a delta. Output appends values
 * lowest byte first, begin_section lays down a header with its first two words still zero, and
 * seal completes them once the body is in place. join adds a closing section, changes a header
 * word in each section and seals them again before concatenating. A library call that fails ends
 * in an exception through require, whereas inflated returns nothing for input that does not hold a
 * whole stream.
 */
#include "delta/encoding.h"

#include <LzmaEnc.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace delta_maker {
namespace {

constexpr uint32_t kEngineVersion = 0x00106101;
constexpr uint32_t kScoutVersion = 0x00104000;
constexpr uint32_t kLittleEndian = 0x80000000;
constexpr uint32_t kEndSection = 0x100;
constexpr uint32_t kMultiPartition = 0x200;
// Byte offsets into the section header: word 0 is the checksum, word 1 the size and word 5 the
// runtype, hence 5 * 4 = 20.
constexpr size_t kSizeWord = 4;
constexpr size_t kRuntypeWord = 20;

constexpr uint32_t kSmallestDictionary = 4096;
constexpr uint32_t kDeflateBlock = 4096;
constexpr int kMemoryLevel = 8;
// The longest match the encoder looks for: smaller deltas for a slower make.
constexpr int kFastBytes = 64;
// Incompressible data grows a little in LZMA; this bound leaves room for that.
constexpr size_t kGrowthDivisor = 3;
constexpr size_t kGrowthSlack = 128;

// How many bits of the previous byte and of the position the encoder's models take as context.
struct Contexts {
  int literal;   // lc
  int position;  // lp, for literals
  int state;     // pb
};
constexpr Contexts kUsualContexts{3, 0, 2};
// Tried on each stream of an image delta, for the smallest result. Literal and position bits add
// up to at most 3, for which the engine's decoder has room.
constexpr Contexts kContextsTried[] = {kUsualContexts, {0, 0, 0}, {2, 0, 0}, {1, 1, 1}, {0, 2, 2}};

// The five bytes of properties, then the data.
Buffer lzma(View plain, uint32_t dictionary_size, bool end_mark,
            Contexts contexts = kUsualContexts) {
  CLzmaEncProps settings;
  LzmaEncProps_Init(&settings);
  settings.lc = contexts.literal;
  settings.lp = contexts.position;
  settings.pb = contexts.state;
  // A dictionary larger than the input finds no further matches, so 100000 bytes with 256 KiB
  // allowed get 100000. The lower bound comes last and wins: 1000 bytes get 4096.
  settings.dictSize = std::max(std::min(dictionary_size, size_of(plain)), kSmallestDictionary);
  settings.fb = kFastBytes;
  ISzAlloc heap{[](void*, size_t size) { return std::malloc(size); },
                [](void*, void* memory) { std::free(memory); }};

  Buffer packed(LZMA_PROPS_SIZE + plain.size() + plain.size() / kGrowthDivisor + kGrowthSlack);
  SizeT properties_size = LZMA_PROPS_SIZE;
  // Goes in as the room available and comes back as the bytes written.
  SizeT size = packed.size() - LZMA_PROPS_SIZE;
  // An empty view may hold a null pointer, so the encoder gets the address of a real byte with a
  // length of 0.
  const uint8_t nothing = 0;
  require(LzmaEncode(&packed[LZMA_PROPS_SIZE], &size, plain.empty() ? &nothing : plain.data(),
                     plain.size(), &settings, packed.data(), &properties_size, end_mark, nullptr,
                     &heap, &heap) == SZ_OK,
          "LZMA compression failed");
  packed.resize(LZMA_PROPS_SIZE + size);
  return packed;
}

z_stream stream_over(View input) {
  z_stream stream{};
  stream.next_in = const_cast<uint8_t*>(input.data());
  stream.avail_in = size_of(input);
  return stream;
}

}  // namespace

void require(bool condition, const char* complaint) {
  if (!condition) throw std::runtime_error(complaint);
}

// Bits above the width are dropped without an error, so callers must keep values in range: 0x1234
// at width 2 gives 34 12.
Output& Output::put(uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> 8 * i));
  return *this;
}

// 0xFFFF is the escape, so that value itself also takes the long form of six bytes.
Output& Output::u16x(uint32_t value) {
  return value < 0xFFFF ? u16(value) : u16(0xFFFF).u32(value);
}

// Takes one, three or seven bytes: 254 is FE, 255 is FF FF 00, and 70000 is FF FF FF 70 11 01 00.
Output& Output::uvar(uint32_t value) { return value < 0xFF ? u8(value) : u8(0xFF).u16x(value); }

// Interleaves the signs so that small distances stay short: 0, -1, 1, -2 become 0, 1, 2, 3. Values
// must lie within the 32-bit signed range, or the cast loses bits.
Output& Output::svar(int64_t value) {
  return uvar(static_cast<uint32_t>(value < 0 ? -2 * value - 1 : 2 * value));
}

Output& Output::raw(View more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return *this;
}

Output& Output::text(const std::string& characters) {
  bytes.insert(bytes.end(), characters.begin(), characters.end());
  return u8(0);
}

uint32_t word_at(View bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < sizeof value; ++i) value |= uint32_t{bytes[offset + i]} << 8 * i;
  return value;
}

void set_word(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
  std::ranges::copy(Output().u32(value).bytes, &bytes[offset]);
}

Output begin_section(const SectionStart& start) {
  Output out;
  out.u32(0).u32(0).u32(kEngineVersion).u32(kScoutVersion);
  out.u32(start.flags | kLittleEndian).u32(start.runtype).u32(0).u32(0).u32(0);
  out.u32(start.backup_sectors).u32(start.sector_size).u32(start.ram_size);
  return out;
}

// The size goes in first because the checksum covers it; the checksum skips only its own word.
// Sealing an altered section again is therefore valid, and join relies on that.
void seal(Buffer& section) {
  set_word(section, kSizeWord, size_of(section));
  set_word(section, 0, crc32_of(View(section).subspan(kSizeWord)));
}

uint32_t crc32_of(View bytes, uint32_t seed) {
  // zlib answers a null buffer with its initial value instead of the seed, so empty input never
  // reaches it.
  return bytes.empty() ? seed : static_cast<uint32_t>(crc32(seed, bytes.data(), size_of(bytes)));
}

uint32_t crc32c_of(View bytes) {
  constexpr uint32_t kPolynomial = 0x82F63B78;
  uint32_t remainder = UINT32_MAX;
  for (const uint8_t byte : bytes) {
    remainder ^= byte;
    // Handles one bit, lowest first: the remainder moves right, and the polynomial is mixed in
    // only if the bit shifted out was 1.
    for (int bit = 0; bit < 8; ++bit) remainder = remainder / 2 ^ remainder % 2 * kPolynomial;
  }
  return ~remainder;
}

Buffer lzma_with_header(View plain, uint32_t dictionary_size) {
  Buffer packed;
  for (const Contexts& contexts : kContextsTried) {
    Buffer tried = lzma(plain, dictionary_size, false, contexts);
    // Only a strictly smaller result replaces the earlier one, so the usual contexts win a tie.
    if (packed.empty() || tried.size() < packed.size()) packed = std::move(tried);
  }
  // The plain length as 64 bits with a zero upper half, placed between the five property bytes and
  // the data.
  const Buffer size = Output().u32(size_of(plain)).u32(0).bytes;
  packed.insert(packed.begin() + LZMA_PROPS_SIZE, size.begin(), size.end());
  return packed;
}

Buffer lzma_with_end_mark(View plain, uint32_t dictionary_size) {
  return lzma(plain, dictionary_size, true);
}

Buffer deflated(View plain, int level, bool wrapped) {
  z_stream stream = stream_over(plain);
  require(deflateInit2(&stream, level, Z_DEFLATED, wrapped ? MAX_WBITS : -MAX_WBITS, kMemoryLevel,
                       Z_DEFAULT_STRATEGY) == Z_OK,
          "deflate did not start");
  // With this much room a single call with Z_FINISH can complete the stream.
  Buffer packed(deflateBound(&stream, size_of(plain)));
  stream.next_out = packed.data();
  stream.avail_out = size_of(packed);
  const int result = deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  // The state is released before the result is checked, so an exception does not leak it.
  deflateEnd(&stream);
  require(result == Z_STREAM_END, "deflate failed");
  return packed;
}

// Writes the plain size, a 16-bit packed size for each block, then the blocks. Each is a raw
// stream of its own, so unpacking can begin at any of them by summing the sizes before it. 10000
// bytes make blocks of 4096, 4096 and 1808 behind a table of 4 + 3 * 2 = 10 bytes.
Buffer blocked_deflate(View plain) {
  Output table;
  Output blocks;
  table.u32(size_of(plain));
  for (size_t at = 0; at < plain.size(); at += kDeflateBlock) {
    const View block = plain.subspan(at, std::min<size_t>(kDeflateBlock, plain.size() - at));
    const Buffer packed = deflated(block, Z_BEST_COMPRESSION, false);
    table.u16(size_of(packed));
    blocks.raw(packed);
  }
  return table.raw(blocks.bytes).bytes;
}

std::optional<Inflated> inflated(View packed, bool wrapped) {
  z_stream stream = stream_over(packed);
  require(inflateInit2(&stream, wrapped ? MAX_WBITS : -MAX_WBITS) == Z_OK, "inflate did not start");
  Buffer plain;
  int result = Z_OK;
  while (result == Z_OK) {
    // The buffer grows to 4096, 12288, 28672 and so on as it fills. Growing may move it, so the
    // output pointer is set afresh on each pass. Truncated input ends the loop with a result other
    // than Z_STREAM_END.
    plain.resize(2 * stream.total_out + kDeflateBlock);
    stream.next_out = &plain[stream.total_out];
    stream.avail_out = static_cast<uint32_t>(plain.size() - stream.total_out);
    result = inflate(&stream, Z_NO_FLUSH);
  }
  plain.resize(stream.total_out);
  const auto consumed = static_cast<uint32_t>(stream.total_in);
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return Inflated{std::move(plain), consumed};
}

Delta join(std::vector<Section> sections, const std::vector<std::string>& names) {
  const uint32_t multi_partition = names.empty() ? 0 : kMultiPartition;
  Output end = begin_section({.runtype = kEndSection});
  end.u32(size_of(names));
  // Lengths come before characters, without terminators: "a" and "bc" give 2, 1, 2, "abc".
  for (const std::string& name : names) end.u32(size_of(name));
  for (const std::string& name : names) end.bytes.insert(end.bytes.end(), name.begin(), name.end());
  sections.push_back({end.bytes});

  Delta delta;
  for (auto& [bytes, ram_size, backup_size] : sections) {
    // The flag alters bytes under the checksum, so sealing has to follow.
    set_word(bytes, kRuntypeWord, word_at(bytes, kRuntypeWord) | multi_partition);
    seal(bytes);
    delta.bytes.insert(delta.bytes.end(), bytes.begin(), bytes.end());
    // The largest need of a single section counts, not the sum.
    delta.ram_size = std::max(delta.ram_size, ram_size);
    delta.backup_size = std::max(delta.backup_size, backup_size);
  }
  return delta;
}

// Puts 12 bytes in front, with the backup rounded up to whole blocks. The block size must not be
// 0, since it is a divisor.
Buffer Delta::for_agent(uint32_t block_size) const {
  return Output()
      .u32(ram_size)
      .u32(block_size)
      .u32(units_in(backup_size, block_size))
      .raw(bytes)
      .bytes;
}

}  // namespace delta_maker
