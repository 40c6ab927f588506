// The update package as it lies in the package partition: one header, then one image header per
// phase, then the agents' data wherever the image headers point. Integers are little-endian and
// the fields are unaligned, so each is read on its own.
//
// Packages carry no signature: the header digest only tells that what was stored is what the
// maker wrote. Whoever can place a package in the partition can therefore change the firmware.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/bytes.h"

namespace fota::update {

inline constexpr uint32_t kPackageHeaderSize = 480;
inline constexpr uint32_t kImageHeaderSize = 256;
// The header digest covers the N bytes from here on, N's own field included.
inline constexpr uint32_t kDigestedFrom = 446;
inline constexpr size_t kDigestSize = 32;
inline constexpr size_t kBaselineSize = 64;
inline constexpr std::string_view kPackageTag = "UPD_PKG";

using Digest = std::array<uint8_t, kDigestSize>;

struct UpdatePackageHeader {
  bool has_tag;
  std::array<char, kBaselineSize + 1> source_baseline;  // Always NUL-terminated.
  std::array<char, kBaselineSize + 1> destination_baseline;
  Digest digest;
  uint32_t digested_size;  // N
  uint16_t image_header_count;
};

enum class AgentType : uint16_t {
  kRaw = 0,
  kCompressor = 1,
  kDelta = 2,
  kCustomisation = 3,
  kFileSystem = 4,
  kSpecialCases = 5,
  kQ6zipConfigure = 6,
  kQ6zipUpdate = 7,
  kNone = 1000,
};

inline constexpr uint16_t kFlagSet = 1;
// The state record names the next phase to apply and counts an update under way up to 0xF000:
// after the last of more phases it would hold a state that no boot takes for an update.
inline constexpr uint16_t kMaxImageHeaders = 0xF000;
// An image header's apps flag that asks to record the next state with the load-updated-apps flag.
inline constexpr uint16_t kLoadUpdatedApps = 0xAABB;

struct ImageHeader {
  uint16_t partition;  // For customisation, the slot.
  uint32_t source_size;
  uint32_t destination_size;
  Digest source_digest;
  Digest destination_digest;
  uint32_t data_size;
  uint32_t data_offset;
  AgentType agent;
  uint16_t source_check;
  uint16_t destination_check;
  uint16_t update;
  uint16_t reboot;
  uint16_t cnv;
  uint16_t apps;
  int16_t first_erased_element;

  bool runs() const { return update == kFlagSet; }
};

// Nothing when `bytes` is shorter than the header.
std::optional<UpdatePackageHeader> parse_package_header(util::Bytes bytes);
std::optional<ImageHeader> parse_image_header(util::Bytes bytes);

constexpr uint64_t image_header_offset(uint32_t index) {
  return kPackageHeaderSize + uint64_t{kImageHeaderSize} * index;
}
// Where the digested bytes end; 64 bits, since N comes from the package.
constexpr uint64_t digested_end(const UpdatePackageHeader& header) {
  return uint64_t{kDigestedFrom} + header.digested_size;
}

// Agent 1's stream: a magic and 4 spare bytes, then chunks, each a head {decompressed length,
// compressed length} and one LZO block that unpacks to one flash block; an empty head ends it.
inline constexpr char kCompressorMagic[] = "CompressorX";  // With its NUL, 12 bytes.
inline constexpr uint32_t kCompressorHeadSize = 16;
inline constexpr uint32_t kChunkHeadSize = 8;
// LZO's own bound for what a block may grow to.
constexpr uint64_t max_compressed_size(uint32_t block_size) {
  return uint64_t{block_size} + block_size / 16 + 64 + 3;
}

// The records that sit at an agent's data offset and tell how much scratch space it needs.
inline constexpr uint32_t kDeltaRecordSize = 12;
inline constexpr uint32_t kDeltaRecordBackupCountOffset = 8;
inline constexpr uint32_t kMaxDeltaBackupSectors = 10;
inline constexpr uint32_t kQ6zipRecordSize = 20;
inline constexpr uint32_t kQ6zipUpdateRecordSize = 12;

struct Q6zipRecord {
  uint32_t image_window;
  uint32_t image_window_size;
  uint32_t description_size;  // L
  uint32_t target_offset;
  uint32_t image_size;  // S
};
std::optional<Q6zipRecord> parse_q6zip_record(util::Bytes bytes);
// The backup sector count that a delta record (or agent 7's record, laid out alike) names.
std::optional<uint32_t> parse_backup_sector_count(util::Bytes record);

}  // namespace fota::update
