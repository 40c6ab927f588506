#include "fota/delta/stream.h"

#include <array>

namespace fota::delta {
namespace {

constexpr uint32_t kChunkSize = 8192;
constexpr uint32_t kDeflateBlockSize = 4096;

constexpr uint32_t kLzmaHeaderSize = 13;
constexpr uint32_t kLzmaBaseProbabilities = 1846;
constexpr uint32_t kLzmaLiteralProbabilities = 768;
constexpr uint32_t kLongestNeverCompressed = 19;

constexpr uint8_t kAllStored = 0;
constexpr uint8_t kDecodeWhole = 0x80;
constexpr uint8_t kWithBlockedDeflate = 0xFF;

constexpr uint32_t lzma_header_size(Coding coding) {
  return coding == Coding::kBareLzma ? LZMA_PROPS_SIZE : kLzmaHeaderSize;
}

}  // namespace

Status Stream::open(Extent extent, Coding coding, From from) {
  extent_ = extent;
  coding_ = extent.length == 0 ? Coding::kStored : coding;
  if (coding_ == Coding::kStored) {
    size_ = extent.length;
    return status_ = engine_.ram.allocate(buffer_, std::min(size_, kChunkSize), from);
  }
  return status_ = coding_ == Coding::kBlockedDeflate ? open_deflate(from) : open_lzma(from);
}

Status Stream::open_whole(Extent extent, Coding coding) {
  if (coding != Coding::kStored) return open(extent, Coding::kLzmaWhole);
  extent_ = extent;
  size_ = extent.length;
  QX_TRY(engine_.ram.allocate(buffer_, size_));
  chunk_ = buffer_;
  return status_ = read(0, buffer_);
}

Status Stream::read(uint32_t offset, MutableBytes out) {
  if (uint64_t{offset} + out.size() > extent_.length) return Status::kCorruptDelta;
  if (out.empty()) return Status::kOk;
  QX_TRY(engine_.read_delta(extent_.offset + offset, out));
  if (engine_.has_flag(flag::kLogFiles)) {
    engine_.trace("Tolvane: QX_ReadDeltaFile offset 0x%llx, dwSize 0x%08x signature 0x%08x\n",
                  llu(extent_.offset + offset), size32(out), engine_.signature(out));
  }
  return Status::kOk;
}

// Gives at least one byte, unless the stream has failed.
Bytes Stream::take(size_t at_most) {
  while (ok(status_) && (position_ < chunk_offset_ || position_ - chunk_offset_ >= chunk_.size())) {
    status_ = refill();
  }
  if (!ok(status_)) return {};
  const Bytes ready = chunk_.subspan(position_ - chunk_offset_);
  const Bytes taken = ready.first(std::min(ready.size(), at_most));
  position_ += size32(taken);
  return taken;
}

Status Stream::refill() {
  if (position_ >= size_) return Status::kCorruptDelta;
  if (coding_ == Coding::kStored) return refill_stored();
  return coding_ == Coding::kBlockedDeflate ? refill_deflate() : refill_lzma();
}

Status Stream::read(MutableBytes out) {
  while (!out.empty() && ok(status_)) {
    const Bytes taken = take(out.size());
    std::ranges::copy(taken, out.begin());
    out = out.subspan(taken.size());
  }
  return status_;
}

Status Stream::add(MutableBytes target) {
  while (!target.empty() && ok(status_)) {
    const Bytes taken = take(target.size());
    for (size_t i = 0; i < taken.size(); ++i) target[i] += taken[i];
    target = target.subspan(taken.size());
  }
  return status_;
}

uint8_t Stream::u8() {
  const Bytes taken = take(1);
  return taken.empty() ? 0 : taken[0];
}

uint16_t Stream::u16() {
  const uint8_t low = u8();
  return static_cast<uint16_t>(u8() << 8 | low);
}

uint32_t Stream::u32() {
  const uint16_t low = u16();
  return uint32_t{u16()} << 16 | low;
}

uint32_t Stream::u16x() {
  const uint16_t value = u16();
  return value == UINT16_MAX ? u32() : value;
}

uint32_t Stream::uvar() {
  const uint8_t value = u8();
  return value == UINT8_MAX ? u16x() : value;
}

int32_t Stream::svar() {
  const uint32_t folded = uvar();
  if (folded == UINT32_MAX) return static_cast<int32_t>(u32());
  const auto half = static_cast<int32_t>(folded / 2);
  return folded % 2 ? -half - 1 : half;
}

Status Stream::refill_stored() {
  chunk_offset_ = position_ - position_ % kChunkSize;
  const MutableBytes chunk = buffer_.first(std::min(kChunkSize, size_ - chunk_offset_));
  chunk_ = chunk;
  return read(chunk_offset_, chunk);
}

Status Stream::read_lzma_header(MutableBytes header) {
  if (header.size() > extent_.length) return Status::kBadLzmaHeader;
  QX_TRY(read(0, header));
  const uint64_t size =
      util::ByteReader(header.subspan(LZMA_PROPS_SIZE)).le64().value_or(UINT32_MAX);
  if (size > UINT32_MAX || LzmaProps_Decode(&lzma_.prop, header.data(), LZMA_PROPS_SIZE) != SZ_OK) {
    return Status::kBadLzmaHeader;
  }
  size_ = static_cast<uint32_t>(size);
  return Status::kOk;
}

Status Stream::open_lzma(From from) {
  std::array<uint8_t, kLzmaHeaderSize> header;
  QX_TRY(read_lzma_header(std::span(header).first(lzma_header_size(coding_))));

  Allocator& ram = engine_.ram;
  const bool whole = coding_ == Coding::kLzmaWhole;
  if (!ok(ram.allocate(buffer_, whole ? size_ : std::min(size_, lzma_.prop.dicSize), from))) {
    return engine_.fail(Status::kNotEnoughRam, "Tolvane: Not enough RAM for decompressZ\n");
  }
  std::optional<Allocator::Mark> decoder_is_temporary;
  if (whole) decoder_is_temporary.emplace(ram, from);

  std::span<CLzmaProb> probabilities;
  lzma_.numProbs =
      kLzmaBaseProbabilities + (kLzmaLiteralProbabilities << (lzma_.prop.lc + lzma_.prop.lp));
  if (!ok(ram.allocate(probabilities, lzma_.numProbs, from)) ||
      !ok(ram.allocate(input_buffer_, kChunkSize, from))) {
    return engine_.fail(Status::kNotEnoughRam, "Tolvane: Not enough RAM for initLzma\n");
  }
  lzma_.probs = probabilities.data();
  lzma_.dic = buffer_.data();
  lzma_.dicBufSize = buffer_.size();
  restart_lzma();
  return whole ? decode_lzma(size_) : Status::kOk;
}

void Stream::restart_lzma() {
  LzmaDec_Init(&lzma_);
  input_ = {};
  input_offset_ = lzma_header_size(coding_);
  chunk_ = {};
  chunk_offset_ = 0;
}

// Extends the chunk by `count` bytes.
Status Stream::decode_lzma(uint32_t count) {
  const size_t limit = lzma_.dicPos + count;
  while (lzma_.dicPos < limit) {
    if (input_.empty()) {
      const MutableBytes piece =
          input_buffer_.first(std::min(kChunkSize, extent_.length - input_offset_));
      QX_TRY(read(input_offset_, piece));
      input_offset_ += size32(piece);
      input_ = piece;
    }
    const size_t before = lzma_.dicPos;
    SizeT consumed = input_.size();
    ELzmaStatus state;
    if (LzmaDec_DecodeToDic(&lzma_, limit, input_.data(), &consumed, LZMA_FINISH_ANY, &state) !=
        SZ_OK) {
      return Status::kCodecFailed;
    }
    input_ = input_.subspan(consumed);
    if (state == LZMA_STATUS_FINISHED_WITH_MARK && coding_ == Coding::kBareLzma) {
      size_ = chunk_offset_ + static_cast<uint32_t>(lzma_.dicPos);
      break;
    }
    if (consumed == 0 && lzma_.dicPos == before) return Status::kCodecFailed;
  }
  chunk_ = buffer_.first(lzma_.dicPos);
  return Status::kOk;
}

// The dictionary doubles as the chunk, so a step back within its current lap needs no restart.
Status Stream::refill_lzma() {
  if (position_ < chunk_offset_) restart_lzma();
  if (lzma_.dicPos == buffer_.size()) {
    chunk_offset_ += size32(buffer_);
    lzma_.dicPos = 0;
  }
  const auto decoded = static_cast<uint32_t>(lzma_.dicPos);
  return decode_lzma(
      std::min({kChunkSize, size32(buffer_) - decoded, size_ - chunk_offset_ - decoded}));
}

Status Stream::open_deflate(From from) {
  Allocator& ram = engine_.ram;
  QX_TRY(ram.allocate(buffer_, kDeflateBlockSize, from));
  QX_TRY(inflater_.create(ram, from));

  const MutableBytes size_field = buffer_.first(sizeof(uint32_t));
  QX_TRY(read(0, size_field));
  size_ = *util::ByteReader(size_field).le32();
  const auto blocks = static_cast<uint32_t>(divide_up(size_, kDeflateBlockSize));
  uint64_t offset = size_field.size() + blocks * sizeof(uint16_t);
  if (offset > extent_.length) return Status::kCorruptDelta;

  QX_TRY(ram.allocate(block_offsets_, blocks + 1, from));
  util::ByteReader lengths({});
  for (uint32_t block = 0; block < blocks; ++block) {
    if (lengths.empty()) {
      const MutableBytes piece = buffer_.first(std::min(kDeflateBlockSize, 2 * (blocks - block)));
      QX_TRY(read(size32(size_field) + 2 * block, piece));
      lengths = util::ByteReader(piece);
    }
    block_offsets_[block] = static_cast<uint32_t>(offset);
    offset += *lengths.le16();
  }
  block_offsets_.back() = static_cast<uint32_t>(offset);
  return offset <= extent_.length ? Status::kOk : Status::kCorruptDelta;
}

Status Stream::refill_deflate() {
  const uint32_t block = position_ / kDeflateBlockSize;
  chunk_offset_ = block * kDeflateBlockSize;
  const MutableBytes chunk = buffer_.first(std::min(kDeflateBlockSize, size_ - chunk_offset_));
  chunk_ = chunk;
  QX_TRY(inflater_.start(block_offsets_[block], block_offsets_[block + 1], false));
  return inflater_.produce_exactly(*this, chunk);
}

Status StreamTable::read(const Engine& engine, uint64_t offset, uint64_t end) {
  std::array<uint8_t, 1 + kCount * sizeof(uint32_t)> table;
  if (offset + table.size() > end) return Status::kCorruptDelta;
  QX_TRY(engine.read_delta(offset, table));
  offset += table.size();

  util::ByteReader in(table);
  flags_ = *in.u8();
  for (Extent& extent : extents_) {
    extent = {offset, *in.le32()};
    offset += extent.length;
  }
  return offset <= end ? Status::kOk : Status::kCorruptDelta;
}

Coding StreamTable::coding(Role role) const {
  if (flags_ == kWithBlockedDeflate && role <= kDiffs) return Coding::kBlockedDeflate;
  if (flags_ == kAllStored || extents_[role].length <= kLongestNeverCompressed) {
    return Coding::kStored;
  }
  return flags_ & kDecodeWhole ? Coding::kLzmaWhole : Coding::kLzma;
}

}  // namespace fota::delta
