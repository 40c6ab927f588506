#include "fota/delta/chunks.h"

namespace fota::delta {
namespace {

// The type word.
constexpr uint16_t kMethodMask = 0x1F;
constexpr uint16_t kInflateWrapped = 0x20;
constexpr int kLevelShift = 8;
constexpr uint16_t kLevelMask = 0xF;
constexpr uint16_t kDeflateWrapped = 0x1000;

constexpr uint8_t kStoredMethod = 0;
constexpr uint8_t kDeflateMethod = 6;
constexpr uint8_t kMemberMethod = 10;

constexpr uint32_t kUnchunked = 0x7FFFFFFF;
constexpr uint32_t kStoredChunk = 0x80000000;
constexpr uint32_t kMaxSize = 1u << 30;
constexpr uint16_t kEndOfRecords = 0xFFFF;
constexpr uint32_t kMemberHeaderSize = 8;

// A u16 length and that many bytes.
std::optional<Bytes> counted(util::ByteReader& in) {
  const auto length = in.le16();
  return length ? in.take(*length) : std::nullopt;
}

uint64_t member_buffer_size(const ChunkMap& map) {
  return map.has_members() ? map.largest_compressed() * uint64_t{3} / 2 : 0;
}

std::span<const Chunk> overlapping(std::span<const Chunk> chunks, uint32_t begin, uint32_t end,
                                   uint32_t Chunk::*chunk_begin, uint32_t Chunk::*chunk_end) {
  const auto first = std::ranges::upper_bound(chunks, begin, {}, chunk_end);
  return {first, std::ranges::lower_bound(first, chunks.end(), end, {}, chunk_begin)};
}

// Compressors differ in the padding that ends a stream; a fix-up puts the original's back.
Status apply_fixups(Bytes fixups, const Chunk& chunk, Sink& packed) {
  for (util::ByteReader in(fixups); !in.empty();) {
    const auto position = in.le32();
    const auto bytes = counted(in);
    if (!position || !bytes || bytes->size() > chunk.packed_size()) return Status::kCorruptDelta;
    if (*position == chunk.packed_end) QX_TRY(packed.write(*position - size32(*bytes), *bytes));
  }
  return Status::kOk;
}

}  // namespace

Status ChunkMap::read_pair(Allocator& ram, Stream& in, Codec codec, ChunkMap& source,
                           ChunkMap& target) {
  source.codec_ = target.codec_ = codec;
  QX_TRY(source.read_description(ram, in));
  QX_TRY(target.read_description(ram, in));
  QX_TRY(target.read_records(ram, in));
  return source.read_records(ram, in);
}

Status ChunkMap::read_description(Allocator& ram, Stream& in) {
  type_ = in.u16();
  const uint32_t chunk_size = in.u32();
  const uint32_t first_offset = in.u32();
  const uint32_t packed_size = in.u32();
  const uint32_t expanded_size = in.u32();
  QX_TRY(in.status());
  const bool stored = (type_ & kMethodMask) == kStoredMethod;
  if (!stored && (type_ & kMethodMask) != kDeflateMethod) return Status::kUnsupportedCompression;
  one_stream_ = !stored && chunk_size == kUnchunked;
  if (chunk_size == 0 || packed_size >= kMaxSize || expanded_size >= kMaxSize ||
      first_offset > packed_size || (one_stream_ && first_offset != 0)) {
    return Status::kCorruptDelta;
  }

  const uint64_t count = stored ? 0 : one_stream_ ? 1 : divide_up(expanded_size, chunk_size);
  QX_TRY(ram.allocate(chunks_, count + 2));
  Chunk* last = &chunks_.front();
  *last = {0, first_offset, 0, first_offset, Chunk::kNoRecord, true};
  const auto add = [&last](uint32_t packed_end, uint32_t plain_size, bool is_stored) {
    last[1] = {last->packed_end, packed_end, last->plain_end, last->plain_end + plain_size,
               Chunk::kNoRecord, is_stored};
    ++last;
  };
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = one_stream_ ? packed_size : in.u32();
    const uint32_t end = entry & ~kStoredChunk;
    if (end <= last->packed_end || end > packed_size) return Status::kCorruptDelta;
    add(end, std::min(chunk_size, expanded_size - i * chunk_size), entry & kStoredChunk);
    if (last->stored && last->packed_size() > last->plain_size()) return Status::kCorruptDelta;
    if (!last->stored) largest_compressed_ = std::max(largest_compressed_, last->plain_size());
  }
  add(packed_size, packed_size - last->packed_end, true);
  return Status::kOk;
}

Status ChunkMap::read_records(Allocator& ram, Stream& in) {
  QX_TRY(ram.allocate(records_, in.u32()));
  const std::span<Chunk> numbered = chunks_.subspan(1, chunks_.size() - 2);
  util::ByteWriter records(records_);
  uint32_t record = Chunk::kNoRecord;
  for (uint16_t index = in.u16(); index != kEndOfRecords; index = in.u16()) {
    const auto length = static_cast<int16_t>(in.u16());
    QX_TRY(in.status());
    const uint32_t repeats = length > 0 ? 1 : 1 - length;
    if (length > 0) {
      record = static_cast<uint32_t>(records.size());
      QX_TRY(in.read(records.reserve(length)));
    }
    if (!records.ok() || index + repeats > numbered.size()) return Status::kCorruptDelta;
    for (Chunk& chunk : numbered.subspan(index, repeats)) chunk.record = record;
  }
  return check_records();
}

Status ChunkMap::check_records() {
  for (const Chunk& chunk : chunks_) {
    const auto recipe = parse_record(chunk.record);
    if (!recipe) return Status::kCorruptDelta;
    if (!recipe->member) continue;
    if (!codec_.members || one_stream_) return Status::kUnsupportedCompression;
    if (chunk.plain_size() < kMemberHeaderSize) return Status::kCorruptDelta;
    has_members_ = true;
  }
  return Status::kOk;
}

std::optional<Recipe> ChunkMap::parse_record(uint32_t offset) const {
  Recipe recipe{.level = type_ >> kLevelShift & kLevelMask};
  if (offset != Chunk::kNoRecord) {
    util::ByteReader in(records_.subspan(offset));
    const auto parameters = counted(in);
    const auto fixups = counted(in);
    if (!parameters || !fixups) return std::nullopt;
    util::ByteReader fields(*parameters);
    recipe.level = fields.u8().value_or(recipe.level);
    recipe.strategy = fields.u8().value_or(Z_DEFAULT_STRATEGY);
    recipe.member = fields.u8() == kMemberMethod;
    recipe.inner_level = fields.u8().value_or(recipe.level);
    recipe.fixups = *fixups;
  }
  const bool valid = recipe.level <= Z_BEST_COMPRESSION &&
                     recipe.inner_level <= Z_BEST_COMPRESSION && recipe.strategy <= Z_FIXED;
  return valid ? std::optional(recipe) : std::nullopt;
}

bool ChunkMap::inflates_wrapped() const { return codec_.wrapped || (type_ & kInflateWrapped); }
bool ChunkMap::deflates_wrapped() const { return codec_.wrapped || (type_ & kDeflateWrapped); }

std::span<const Chunk> ChunkMap::packed_range(uint32_t begin, uint32_t end) const {
  return overlapping(chunks_, begin, end, &Chunk::packed_begin, &Chunk::packed_end);
}

std::span<const Chunk> ChunkMap::plain_range(uint32_t begin, uint32_t end) const {
  return overlapping(chunks_, begin, end, &Chunk::plain_begin, &Chunk::plain_end);
}

Status ChunkReader::create(Allocator& ram, uint32_t cached_chunks) {
  if (map_.largest_compressed() == 0) return Status::kOk;
  QX_TRY(inflater_.create(ram));
  QX_TRY(ram.allocate(slots_, std::min<size_t>(cached_chunks, map_.chunks().size() - 2)));
  QX_TRY(ram.allocate(cache_, uint64_t{map_.largest_compressed()} * slots_.size()));
  return ram.allocate(member_, member_buffer_size(map_));
}

Status ChunkReader::read(uint32_t offset, MutableBytes out) {
  if (uint64_t{offset} + out.size() > map_.plain_size()) return Status::kCorruptDelta;
  for (const Chunk& chunk : map_.plain_range(offset, offset + size32(out))) {
    const MutableBytes part = out.first(std::min(size32(out), chunk.plain_end - offset));
    if (part.empty()) continue;
    const uint32_t into = offset - chunk.plain_begin;
    QX_TRY(chunk.stored ? read_stored(chunk, into, part) : read_cached(chunk, into, part));
    offset += size32(part);
    out = out.subspan(part.size());
  }
  return Status::kOk;
}

Status ChunkReader::read_stored(const Chunk& chunk, uint32_t into, MutableBytes out) {
  std::ranges::fill(out, kErased);
  if (into >= chunk.packed_size()) return Status::kOk;
  return packed_.read(chunk.packed_begin + into,
                      out.first(std::min(size32(out), chunk.packed_size() - into)));
}

Status ChunkReader::read_cached(const Chunk& chunk, uint32_t into, MutableBytes out) {
  const uint32_t index = map_.index_of(chunk);
  auto slot = std::ranges::find(slots_, index, &Slot::chunk);
  const bool cached = slot != slots_.end();
  if (!cached) slot = std::ranges::min_element(slots_, {}, &Slot::last_use);

  const MutableBytes plain =
      cache_.subspan((slot - slots_.begin()) * map_.largest_compressed(), chunk.plain_size());
  if (const Status status = cached ? Status::kOk : expand(chunk, plain); !ok(status)) {
    *slot = {};
    return engine_.fail(status, "data_stream_open failed to decompress %d bytes\n",
                        chunk.packed_size());
  }
  *slot = {index, ++uses_};
  return Memory(plain).read(into, out);
}

Status ChunkReader::expand(const Chunk& chunk, MutableBytes out) {
  const bool wrapped = map_.inflates_wrapped();
  QX_TRY(inflater_.start(chunk.packed_begin, chunk.packed_end, wrapped));
  if (!map_.recipe(chunk).member) return inflater_.produce_exactly(packed_, out);

  MutableBytes first_stage = member_;
  QX_TRY(inflater_.produce(packed_, first_stage));
  Memory member(first_stage);
  QX_TRY(member.read(0, out.first(kMemberHeaderSize)));
  QX_TRY(inflater_.start(kMemberHeaderSize, size32(first_stage), wrapped));
  return inflater_.produce_exactly(member, out.subspan(kMemberHeaderSize));
}

Status ChunkPacker::create() {
  QX_TRY(deflater_.create(engine_));
  return engine_.ram.allocate(member_, member_buffer_size(map_));
}

Status ChunkPacker::pack(const Chunk& chunk, Bytes plain, Sink& packed) {
  if (const Recipe recipe = map_.recipe(chunk); recipe.member) {
    Memory member(member_);
    QX_TRY(member.write(0, plain.first(kMemberHeaderSize)));
    QX_TRY(deflater_.start(recipe.inner_level, Z_DEFAULT_STRATEGY, map_.deflates_wrapped(), member,
                           kMemberHeaderSize, size32(member_)));
    QX_TRY(deflater_.compress(plain.subspan(kMemberHeaderSize), true));
    plain = member_.first(deflater_.position());
  }
  QX_TRY(start(chunk, packed));
  return finish(chunk, plain, packed);
}

Status ChunkPacker::start(const Chunk& chunk, Sink& packed) {
  const Recipe recipe = map_.recipe(chunk);
  return deflater_.start(recipe.level, recipe.strategy, map_.deflates_wrapped(), packed,
                         chunk.packed_begin, chunk.packed_end);
}

Status ChunkPacker::finish(const Chunk& chunk, Bytes rest, Sink& packed) {
  QX_TRY(deflater_.compress(rest, true));
  if (deflater_.position() != chunk.packed_end) {
    return engine_.fail(Status::kCodecFailed, "Tolvane: Error stream_close c_sz 0x%x != 0x%x\n",
                        deflater_.position(), chunk.packed_end);
  }
  return apply_fixups(map_.recipe(chunk).fixups, chunk, packed);
}

}  // namespace fota::delta
