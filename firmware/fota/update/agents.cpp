#include "fota/update/agents.h"

#include <array>
#include <iterator>

#include "fota/flash/kvax_fota_base.h"
#include "fota/update/package_layout.h"

namespace fota::update {
namespace {

struct AgentEntry {
  AgentType type;
  Agent agent;
  AgentCheck check = nullptr;
};

AgentEntry agents[] = {
    {AgentType::kRaw, fota_agent_raw},
    {AgentType::kCompressor, fota_agent_compressor},
    {AgentType::kDelta, nullptr},
    {AgentType::kCustomisation, fota_agent_xqcn},
    {AgentType::kFileSystem, fota_agent_filesystem},
    {AgentType::kSpecialCases, fota_agent_special_cases},
    {AgentType::kQ6zipConfigure, nullptr},
    {AgentType::kQ6zipUpdate, nullptr},
};

const char* engine_version_text = "none";

AgentEntry* entry_of(AgentType type) {
  for (AgentEntry& entry : agents) {
    if (entry.type == type) return &entry;
  }
  return nullptr;
}

}  // namespace

void register_agent(AgentType type, Agent agent, AgentCheck check) {
  if (AgentEntry* entry = entry_of(type)) *entry = {type, agent, check};
}

Agent agent_for(AgentType type) {
  const AgentEntry* entry = entry_of(type);
  return entry ? entry->agent : nullptr;
}

AgentCheck agent_check_for(AgentType type) {
  const AgentEntry* entry = entry_of(type);
  return entry ? entry->check : nullptr;
}

void register_engine_version(const char* text) { engine_version_text = text; }

const char* engine_version() { return engine_version_text; }

bool package_ends_before(uint64_t scratch_offset) {
  std::array<uint8_t, kPackageHeaderSize> bytes;
  if (!kvax_fota_base_partition_data_read(KVAX_FOTA_PARTITION_PACKAGE, 0, bytes.data(),
                                          kPackageHeaderSize)) {
    return false;
  }
  return digested_end(*parse_package_header(bytes)) <= scratch_offset;
}

int locate_customisation_backup(CustomisationBackup& backup, int no_geometry, int no_blocks,
                                int no_area) {
  uint32_t ico_block_size = 0;
  uint32_t ico_size = 0;
  uint32_t scratch_size = 0;
  if (!kvax_fota_base_partition_info_get(KVAX_FOTA_PARTITION_ICO, &ico_block_size, &ico_size)) {
    return no_geometry;
  }
  backup.blocks = customisation_backup_blocks(ico_block_size);
  if (backup.blocks == 0 || uint64_t{backup.blocks} * ico_block_size > ico_size) return no_blocks;
  if (!kvax_fota_base_partition_info_get(KVAX_FOTA_PARTITION_SCRATCH, &backup.block_size,
                                         &scratch_size) ||
      backup.block_size != ico_block_size ||
      uint64_t{backup.blocks} * backup.block_size > scratch_size) {
    return no_area;
  }
  backup.offset = scratch_size - backup.blocks * backup.block_size;
  // Checked when the update started; checked again, since the backup overwrites what lies there.
  return package_ends_before(backup.offset) ? 0 : no_area;
}

}  // namespace fota::update
