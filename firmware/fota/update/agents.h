// The update agents: each applies one phase of a package and gives 0 or the negative number of
// the step that failed. An agent that works in steps keeps its step in the state record, so a
// phase cut by a reset goes on from the step it was in.
#pragma once

#include <cstdint>

#include "fota/update/package.h"

namespace fota::update {

using Agent = int (*)(ImageHeader& image);
// What an agent refuses in its phase that only the agent knows, asked by the package check before
// the update starts; 0 or the step that would fail.
using AgentCheck = int (*)(const ImageHeader& image);

// The agents that live elsewhere (the delta agent and the q6zip ones) register themselves here
// before the update driver runs; a package with a type without an agent is refused.
void register_agent(AgentType type, Agent agent, AgentCheck check = nullptr);
Agent agent_for(AgentType type);
AgentCheck agent_check_for(AgentType type);

// The version text of the delta engine that serves agent 2, for the update trace; "none" until the
// engine registers its agents.
void register_engine_version(const char* text);
const char* engine_version();

// True when the package ends before `scratch_offset` of the package partition, so that writing
// scratch blocks from there on cannot change it.
bool package_ends_before(uint64_t scratch_offset);

// Where the customisation backup of "0:ICO" lies at the end of the package partition.
struct CustomisationBackup {
  uint32_t block_size;
  uint32_t blocks;
  uint32_t offset;  // in the scratch partition
};
// Negative: the step of the caller's numbering, given as `no_geometry`, `no_blocks`, `no_area`.
int locate_customisation_backup(CustomisationBackup& backup, int no_geometry, int no_blocks,
                                int no_area);

}  // namespace fota::update

int fota_agent_raw(fota::update::ImageHeader& image);
int fota_agent_compressor(fota::update::ImageHeader& image);
int fota_agent_xqcn(fota::update::ImageHeader& image);
int fota_agent_filesystem(fota::update::ImageHeader& image);
int fota_agent_special_cases(fota::update::ImageHeader& image);
