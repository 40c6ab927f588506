// Agents 6 and 7 of the update driver: a q6zip segment of "0:QDSP" is expanded into the RAM window,
// patched there by the delta agent, compressed again and staged at the end of "0:Cache_QDSP"
// (agent 6); a later phase copies the staged segment into "0:QDSP" (agent 7).
#pragma once

#include <cstdint>

#include "fota/update/package.h"

namespace fota::q6zip_agents {

// The record at the phase's data offset.
using fota::update::Q6zipRecord;

// Agent 7's record behind the q6zip record.
struct CopyRecord {
  uint32_t output_window_size = 0;
  uint32_t unused = 0;
  uint32_t backup_sector_count = 0;
};

// Where the staged segment and the save slot lie in the scratch partition, below the delta
// engine's backup sectors. Empty when they do not fit.
struct Staging {
  uint32_t block_size = 0;
  uint32_t staged_offset = 0;  // ceil(S / B) blocks
  uint32_t slot_offset = 0;    // one block
  uint32_t blocks = 0;         // staged blocks
};
bool locate_staging(uint32_t image_size, uint32_t backup_sector_count, Staging& staging);

}  // namespace fota::q6zip_agents

int fota_agent_q6zip_configure(fota::update::ImageHeader& image);
int fota_agent_q6zip_update(fota::update::ImageHeader& image);
// What each refuses from its records alone, asked by the package check: 0 or the failing step.
int fota_agent_q6zip_configure_check(const fota::update::ImageHeader& image);
int fota_agent_q6zip_update_check(const fota::update::ImageHeader& image);
