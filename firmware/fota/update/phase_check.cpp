#include "fota/update/phase_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <span>

#include "fota/factory/ico_layout.h"
#include "fota/flash/kvax_fota_base.h"
#include "fota/update/agents.h"
#include "util/bytes.h"

namespace fota::update {
namespace {

// The update keeps its state, the old firmware, the package and its scratch blocks here.
constexpr uint32_t kOwnPartitions[] = {KVAX_FOTA_PARTITION_STATE, KVAX_FOTA_PARTITION_APPS_BACKUP,
                                       KVAX_FOTA_PARTITION_PACKAGE, KVAX_FOTA_PARTITION_SCRATCH};
// What nothing puts back once a phase has written it: the backups that a rollback copies from
// (and the customer's), the partition table, the device key, the factory record, the boot chain
// and the RAM window, whose content is gone at the next boot. Only "0:APPS", "0:TZ" and "0:RPM"
// are backed up before an update; the other platform images ("0:QDSP", "0:ACDB") are not needed
// to start "apps", and phases may still write them.
constexpr uint32_t kKeptPartitions[] = {
    KVAX_FOTA_PARTITION_ICO,    KVAX_FOTA_PARTITION_TZ_BACKUP, KVAX_FOTA_PARTITION_RPM_BACKUP,
    KVAX_FOTA_PARTITION_BACKUP, KVAX_FOTA_PARTITION_SBL,       KVAX_FOTA_PARTITION_MIBIB,
    KVAX_FOTA_PARTITION_MBA,    KVAX_FOTA_PARTITION_SEC,       KVAX_FOTA_PARTITION_DEVCFG,
    KVAX_FOTA_PARTITION_RAM,
};
// Agent 5 erases the slots from this index on; the index past the last erases none.
constexpr int16_t kLastErasableElement = static_cast<int16_t>(ico::kSlotCount);
constexpr uint32_t kPartitionBits = 32;

bool is_one_of(uint32_t partition, std::span<const uint32_t> partitions) {
  return std::find(partitions.begin(), partitions.end(), partition) != partitions.end();
}

struct Geometry {
  uint32_t block_size = 0;
  uint32_t size = 0;
};

std::optional<Geometry> geometry_of(uint32_t partition) {
  Geometry geometry;
  if (!kvax_fota_base_partition_info_get(partition, &geometry.block_size, &geometry.size) ||
      geometry.block_size == 0) {
    return std::nullopt;
  }
  return geometry;
}

bool read_package(uint64_t offset, util::MutableBytes out) {
  return offset + out.size() <= UINT32_MAX &&
         kvax_fota_base_partition_data_read(KVAX_FOTA_PARTITION_PACKAGE,
                                            static_cast<uint32_t>(offset), out.data(),
                                            static_cast<uint32_t>(out.size()));
}

// The partition that agents 0, 1 and 2 write.
PhaseFault target_fault(const ImageHeader& image, std::optional<Geometry>& geometry) {
  if (is_one_of(image.partition, kOwnPartitions)) return PhaseFault::kOwnPartition;
  if (is_one_of(image.partition, kKeptPartitions)) return PhaseFault::kKeptPartition;
  geometry = geometry_of(image.partition);
  return geometry ? PhaseFault::kNone : PhaseFault::kNoPartition;
}

PhaseFault raw_fault(const ImageHeader& image, const Geometry& target) {
  if (image.data_size == 0) return PhaseFault::kNoData;
  return image.data_size > target.size ? PhaseFault::kTooLarge : PhaseFault::kNone;
}

// Walks the chunk heads as the agent will: each chunk inside the data, one block when unpacked,
// and all of them inside the target.
PhaseFault compressor_fault(const ImageHeader& image, const Geometry& target) {
  std::array<uint8_t, kCompressorHeadSize> head;
  if (image.data_size < kCompressorHeadSize || !read_package(image.data_offset, head) ||
      std::memcmp(head.data(), kCompressorMagic, sizeof kCompressorMagic) != 0) {
    return PhaseFault::kBadRecord;
  }
  uint64_t unpacked = 0;
  for (uint64_t at = kCompressorHeadSize;;) {
    std::array<uint8_t, kChunkHeadSize> chunk;
    if (at + kChunkHeadSize > image.data_size || !read_package(image.data_offset + at, chunk)) {
      return PhaseFault::kBadRecord;
    }
    util::ByteReader in(chunk);
    const uint32_t decompressed = *in.le32();
    const uint32_t compressed = *in.le32();
    if (decompressed == 0 && compressed == 0) return PhaseFault::kNone;
    if (decompressed != target.block_size) return PhaseFault::kTooLarge;
    if (compressed > max_compressed_size(target.block_size) ||
        at + kChunkHeadSize + compressed > image.data_size) {
      return PhaseFault::kBadRecord;
    }
    unpacked += decompressed;
    if (unpacked > target.size) return PhaseFault::kTooLarge;
    at += kChunkHeadSize + compressed;
  }
}

// The agent edits a slot only under a valid header of the customisation section.
bool customisation_section_valid() {
  std::array<uint8_t, ico::kCustomisationHeaderSize> head;
  return kvax_fota_base_partition_data_read(KVAX_FOTA_PARTITION_ICO, ico::kCustomisationOffset,
                                            head.data(), static_cast<uint32_t>(head.size())) &&
         ico::is_valid_customisation(head);
}

// The slot's data goes into one block of "0:ICO" and the slot's data area.
PhaseFault customisation_fault(const ImageHeader& image, const EarlierPhases& earlier) {
  if (image.partition >= ico::kSlotCount) return PhaseFault::kNoPartition;
  if (image.data_size == 0) return PhaseFault::kNoData;
  const auto ico = geometry_of(KVAX_FOTA_PARTITION_ICO);
  if (!ico) return PhaseFault::kNoPartition;
  if (image.data_size > std::min(ico::kSlotDataSize, ico->block_size)) return PhaseFault::kTooLarge;
  if (earlier.rewrite(KVAX_FOTA_PARTITION_ICO)) return PhaseFault::kEarlierWrite;
  return earlier.rebuild_customisation() || customisation_section_valid()
             ? PhaseFault::kNone
             : PhaseFault::kInvalidTarget;
}

bool erases_slots(const ImageHeader& image) {
  return image.agent == AgentType::kSpecialCases && image.cnv == 0 &&
         image.first_erased_element >= 0 && image.first_erased_element < kLastErasableElement;
}

PhaseFault erase_fault(const ImageHeader& image, const EarlierPhases& earlier) {
  if (image.cnv != 0) return PhaseFault::kNone;  // It erases nothing.
  if (earlier.rewrite(KVAX_FOTA_PARTITION_ICO)) return PhaseFault::kEarlierWrite;
  return image.first_erased_element < 0 || image.first_erased_element > kLastErasableElement
             ? PhaseFault::kBadRecord
             : PhaseFault::kNone;
}

PhaseFault own_fault(const ImageHeader& image, const EarlierPhases& earlier) {
  std::optional<Geometry> target;
  switch (image.agent) {
    case AgentType::kRaw:
    case AgentType::kCompressor:
    case AgentType::kDelta:
      if (const PhaseFault fault = target_fault(image, target); fault != PhaseFault::kNone) {
        return fault;
      }
      // A cut in the middle would leave the boot loader nothing whole to start.
      if (image.partition == KVAX_FOTA_PARTITION_APPS && earlier.hand_over_apps()) {
        return PhaseFault::kAppsInUse;
      }
      if (image.agent == AgentType::kRaw) return raw_fault(image, *target);
      if (image.agent == AgentType::kCompressor) return compressor_fault(image, *target);
      // The engine verifies the delta against the partition as it is now, not as an earlier
      // phase will leave it.
      return earlier.rewrite(image.partition) ? PhaseFault::kEarlierWrite : PhaseFault::kNone;
    case AgentType::kCustomisation:
      return customisation_fault(image, earlier);
    case AgentType::kSpecialCases:
      return erase_fault(image, earlier);
    case AgentType::kFileSystem:  // A failing one is only traced.
    case AgentType::kQ6zipConfigure:
    case AgentType::kQ6zipUpdate:
    case AgentType::kNone:
      return PhaseFault::kNone;
  }
  return PhaseFault::kUnknownAgent;
}

}  // namespace

void EarlierPhases::add(const ImageHeader& image) {
  // The driver records the flag with the phase, whether the phase runs or not.
  apps_handed_over_ = apps_handed_over_ || image.apps == kLoadUpdatedApps;
  if (!image.runs()) return;
  switch (image.agent) {
    case AgentType::kRaw:
    case AgentType::kCompressor:
    case AgentType::kDelta:
      if (image.partition < kPartitionBits) rewritten_ |= 1U << image.partition;
      return;
    case AgentType::kQ6zipUpdate:
      rewritten_ |= 1U << KVAX_FOTA_PARTITION_QDSP;
      return;
    case AgentType::kSpecialCases:
      customisation_rebuilt_ = customisation_rebuilt_ || erases_slots(image);
      return;
    case AgentType::kCustomisation:  // Under a valid section, which it keeps valid.
    case AgentType::kFileSystem:
    case AgentType::kQ6zipConfigure:  // Its RAM and the scratch blocks.
    case AgentType::kNone:
      return;
  }
}

bool EarlierPhases::rewrite(uint32_t partition) const {
  return partition < kPartitionBits && (rewritten_ & 1U << partition) != 0;
}

PhaseFault phase_fault(const ImageHeader& image, const EarlierPhases& earlier) {
  if (!image.runs() || image.agent == AgentType::kNone) return PhaseFault::kNone;
  if (!agent_for(image.agent)) return PhaseFault::kUnknownAgent;
  if (const PhaseFault fault = own_fault(image, earlier); fault != PhaseFault::kNone) return fault;
  const AgentCheck check = agent_check_for(image.agent);
  return check && check(image) != 0 ? PhaseFault::kRefusedByAgent : PhaseFault::kNone;
}

const char* phase_fault_text(PhaseFault fault) {
  switch (fault) {
    case PhaseFault::kNone:
      return "none";
    case PhaseFault::kUnknownAgent:
      return "no such agent";
    case PhaseFault::kOwnPartition:
      return "writes a partition of the update itself";
    case PhaseFault::kKeptPartition:
      return "writes a partition that an update may not replace";
    case PhaseFault::kEarlierWrite:
      return "judged by what an earlier phase rewrites";
    case PhaseFault::kAppsInUse:
      return "writes the apps that the boot loader starts by then";
    case PhaseFault::kNoPartition:
      return "no such partition or slot";
    case PhaseFault::kNoData:
      return "no data";
    case PhaseFault::kTooLarge:
      return "larger than its target";
    case PhaseFault::kBadRecord:
      return "a record its agent refuses";
    case PhaseFault::kInvalidTarget:
      return "what it changes is not valid on the module";
    case PhaseFault::kRefusedByAgent:
      return "refused by its agent";
  }
  return "unknown";
}

}  // namespace fota::update
