#include "fota/delta/inner_delta.h"

#include <array>

namespace fota::delta {
namespace {

constexpr uint32_t kMaxBufferSectors = 10000;
constexpr uint32_t kMaxSectors = 0xFFFE;  // they are numbered in 16 bits

Range range_of(uint32_t offset, uint32_t length) {
  return {offset, offset + std::min(length, UINT32_MAX - offset)};
}

Status read_fragments(Engine& engine, uint64_t& offset, InnerDelta& delta) {
  const uint32_t count = delta.header.dwNumOfExcludes;
  QX_TRY(engine.ram.allocate(delta.source.excluded, count));
  QX_TRY(engine.ram.allocate(delta.target.excluded, count));
  for (uint32_t i = 0; i < count; ++i, offset += QxFragment::kSize) {
    QxFragment fragment;
    QX_TRY(read_record(engine.port, offset, fragment));
    delta.source.excluded[i] = range_of(fragment.source_offset, fragment.length);
    delta.target.excluded[i] = range_of(fragment.target_offset, fragment.length);
  }
  std::ranges::sort(delta.source.excluded, {}, &Range::begin);
  std::ranges::sort(delta.target.excluded, {}, &Range::begin);
  return Status::kOk;
}

Status read_internal_sectors(Engine& engine, uint64_t& offset, InnerDelta& delta) {
  QX_TRY(engine.ram.allocate(delta.internal_sectors, delta.header.dwNumOfInnrBufferSectors));
  for (uint16_t& sector : delta.internal_sectors) {
    std::array<uint8_t, sizeof sector> field;
    QX_TRY(engine.read_delta(offset, field));
    sector = *util::ByteReader(field).le16();
    offset += field.size();
  }
  return Status::kOk;
}

Status measure(Image& image, uint32_t size, uint32_t signature, uint32_t sector_size) {
  image.size = size;
  image.signature = signature;
  image.sectors = static_cast<uint32_t>(divide_up(size, sector_size));
  return size <= kMaxObjectSize && image.sectors <= kMaxSectors ? Status::kOk
                                                                : Status::kCorruptDelta;
}

// Afterwards the address of every sector that the delta can name fits in 32 bits.
Status place(const Engine& engine, InnerDelta& delta, uint32_t start_address) {
  const uint32_t sector_size = delta.sector_size();
  if (start_address % sector_size != 0) {
    return engine.fail(Status::kBadParameter,
                       "Tolvane: dwStartAddress %08x is not sector aligned.\n", start_address);
  }
  const uint64_t lowest = std::min(delta.header.oldOffset, delta.header.newOffset);
  const uint64_t start =
      start_address / sector_size +
      (engine.has_runtype(runtype::kOffsetsInSectors) ? lowest : lowest / sector_size);
  uint32_t sectors = std::max(delta.source.sectors, delta.target.sectors);
  for (const uint16_t sector : delta.internal_sectors) sectors = std::max(sectors, sector + 1u);
  if (start + sectors > UINT32_MAX / sector_size) return Status::kCorruptDelta;
  delta.start_sector = static_cast<uint32_t>(start);
  return Status::kOk;
}

}  // namespace

uint32_t Image::leading_excluded() const {
  uint32_t end = 0;
  for (const Range& range : excluded) {
    if (range.begin <= end) end = std::max(end, range.end);
  }
  return end;
}

Status InnerDelta::read(Engine& engine, uint64_t offset, uint64_t end, uint32_t start_address) {
  QX_TRY(read_record(engine.port, offset, header));
  engine.adopt_inner(header);
  if (header.dwNumOfBufferSectors > kMaxBufferSectors ||
      header.dwNumOfInnrBufferSectors > kMaxBufferSectors) {
    return Status::kTooManyBufferSectors;
  }
  if (sector_size() == 0) return Status::kBlockSizeMismatch;

  offset += QxDeltaHeader::kSize;
  const uint64_t lists = uint64_t{header.dwNumOfExcludes} * QxFragment::kSize +
                         header.dwNumOfInnrBufferSectors * sizeof(uint16_t);
  QX_TRY(streams.read(engine, offset + lists, end));
  QX_TRY(read_fragments(engine, offset, *this));
  QX_TRY(read_internal_sectors(engine, offset, *this));
  QX_TRY(measure(source, header.source_size, header.source_signature, sector_size()));
  QX_TRY(measure(target, header.target_size, header.target_signature, sector_size()));
  return place(engine, *this, start_address);
}

}  // namespace fota::delta
