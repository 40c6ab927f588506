/*
 * Works out whether a package lies wholly under its header digest and clear of the blocks that its
 * agents write at the partition's end. check_layout walks the image headers, asks scratch_size
 * what each running phase needs and compares the largest need with the package's end. Sizes are
 * added in 64 bits, because the 32-bit fields come from the package and their sums could wrap.
 */
#include "fota/update/package_layout.h"

#include <algorithm>
#include <array>

#include "fota/factory/ico_layout.h"
#include "util/bytes.h"

namespace fota::update {
namespace {

// The customisation agents keep everything of "0:ICO" before its large area.
constexpr uint32_t kCustomisationBackupSize = ico::kLargeAreaDataOffset;

using util::blocks_for;

struct Range {
  uint64_t offset;
  uint64_t size;
  // An offset of 0xFFFFFFF0 with 100 bytes ends at 4294967380; in 32 bits it would wrap to 84 and
  // look harmless.
  uint64_t end() const { return offset + size; }
};

bool is_digested(const UpdatePackageHeader& header, Range range) {
  // Both ends count: even an empty range is refused when it starts before byte 446.
  return range.offset >= kDigestedFrom && range.end() <= digested_end(header);
}

// A record at `offset` of the package, which must lie inside the phase's data.
template <size_t kSize>
std::optional<std::array<uint8_t, kSize>> read_record(PackageSource& package,
                                                      const ImageHeader& image, uint64_t offset) {
  // Tests only the upper end, as the callers start at the data offset or behind it. check_layout
  // has by then found that data to be digested.
  if (offset + kSize > uint64_t{image.data_offset} + image.data_size) return std::nullopt;
  std::array<uint8_t, kSize> record;
  if (!package.read(offset, record)) return std::nullopt;
  return record;
}

std::optional<uint32_t> backup_sectors(PackageSource& package, const ImageHeader& image,
                                       uint64_t offset) {
  const auto record = read_record<kDeltaRecordSize>(package, image, offset);
  if (!record) return std::nullopt;
  const auto count = parse_backup_sector_count(*record);
  // 10 sectors pass and 11 do not; a record that is too short, unreadable or out of range looks
  // the same to the caller.
  if (!count || *count > kMaxDeltaBackupSectors) return std::nullopt;
  return count;
}

// Backup sectors, the save slot and the staged image, from the end down.
std::optional<uint64_t> q6zip_scratch(PackageSource& package, const ImageHeader& image,
                                      uint32_t block_size) {
  const auto bytes = read_record<kQ6zipRecordSize>(package, image, image.data_offset);
  if (!bytes) return std::nullopt;
  const Q6zipRecord record = *parse_q6zip_record(*bytes);
  const uint64_t behind = uint64_t{image.data_offset} + kQ6zipRecordSize;
  const auto sectors = backup_sectors(
      package, image,
      image.agent == AgentType::kQ6zipConfigure ? behind + record.description_size : behind);
  if (!sectors) return std::nullopt;
  constexpr uint64_t kSaveSlot = 1;
  // With 4 sectors and an image one byte over two blocks this is 4 + 1 + 3 = 8 blocks.
  return (*sectors + kSaveSlot + blocks_for(record.image_size, block_size)) * block_size;
}

}  // namespace

uint32_t customisation_backup_blocks(uint32_t ico_block_size) {
  // Avoids dividing by zero; scratch_size refuses that block size before it calls this.
  return ico_block_size == 0
             ? 0
             : static_cast<uint32_t>(blocks_for(kCustomisationBackupSize, ico_block_size));
}

std::optional<uint64_t> scratch_size(PackageSource& package, const ImageHeader& image,
                                     const ScratchGeometry& geometry) {
  const uint32_t block_size = geometry.block_size;
  switch (image.agent) {
    case AgentType::kDelta: {
      const auto sectors = backup_sectors(package, image, image.data_offset);
      if (!sectors) return std::nullopt;
      return uint64_t{*sectors} * block_size;
    }
    case AgentType::kSpecialCases:
      if (image.cnv != 0) return 0;  // Nothing to erase.
      [[fallthrough]];
    case AgentType::kCustomisation:
      if (geometry.ico_block_size == 0) return std::nullopt;
      // The count comes from the block size of "0:ICO", the bytes from that of the package
      // partition, where the backup is written.
      return uint64_t{customisation_backup_blocks(geometry.ico_block_size)} * block_size;
    case AgentType::kQ6zipConfigure:
    case AgentType::kQ6zipUpdate:
      return q6zip_scratch(package, image, block_size);
    case AgentType::kRaw:
    case AgentType::kCompressor:
    case AgentType::kFileSystem:
    case AgentType::kNone:
      return 0;
  }
  return 0;  // An unknown agent halts the update before it writes anything.
}

Layout check_layout(PackageSource& package, const UpdatePackageHeader& header,
                    const ScratchGeometry& geometry) {
  // Comes before the walk, so that no image header is read for a count that is refused anyway.
  if (header.image_header_count > kMaxImageHeaders) return Layout::kTooManyPhases;
  // The range runs from the digest's start to the last image header's end: for one header, 736 -
  // 446 = 290 bytes.
  if (!is_digested(header, {kDigestedFrom,
                            image_header_offset(header.image_header_count) - kDigestedFrom})) {
    return Layout::kOutsideDigest;
  }
  uint64_t scratch = 0;
  for (uint32_t index = 0; index < header.image_header_count; ++index) {
    std::array<uint8_t, kImageHeaderSize> bytes;
    if (!package.read(image_header_offset(index), bytes)) return Layout::kUnreadable;
    const ImageHeader image = *parse_image_header(bytes);
    // A phase that does not run needs neither digested data nor scratch space.
    if (!image.runs()) continue;
    if (!is_digested(header, {image.data_offset, image.data_size})) return Layout::kOutsideDigest;
    const auto needed = scratch_size(package, image, geometry);
    if (!needed) return Layout::kBadRecord;
    // The largest need and not the sum, since the phases use the same blocks at the end, one after
    // the other.
    scratch = std::max(scratch, *needed);
  }
  // The first test keeps the subtraction in the second from wrapping. A package that ends exactly
  // where the scratch blocks begin still passes.
  if (scratch > geometry.partition_size ||
      digested_end(header) > geometry.partition_size - scratch) {
    return Layout::kReachesScratch;
  }
  return Layout::kSound;
}

}  // namespace fota::update
