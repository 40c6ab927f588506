#include "fota/delta/agent.h"

#include "fota/delta/flash_port.h"
#include "fota/delta/update.h"
#include "fota/q6zip/agents.h"
#include "fota/update/agents.h"

int fota_agent_qx(fota::update::ImageHeader& image) {
  return fota::delta::qx_agent_run({.target = image.partition, .data_offset = image.data_offset});
}

namespace {

int fota_agent_qx_verify(const fota::update::ImageHeader& image) {
  return fota::delta::qx_agent_verify(
      {.target = image.partition, .data_offset = image.data_offset});
}

}  // namespace

void fota_register_delta_agents() {
  using fota::update::AgentType;
  struct Entry {
    AgentType type;
    fota::update::Agent agent;
    fota::update::AgentCheck check;
  };
  constexpr Entry kAgents[] = {
      {AgentType::kDelta, fota_agent_qx, fota_agent_qx_verify},
      {AgentType::kQ6zipConfigure, fota_agent_q6zip_configure, fota_agent_q6zip_configure_check},
      {AgentType::kQ6zipUpdate, fota_agent_q6zip_update, fota_agent_q6zip_update_check},
  };
  for (const Entry& entry : kAgents) {
    fota::update::register_agent(entry.type, entry.agent, entry.check);
  }
  fota::update::register_engine_version(fota::delta::kEngineVersionText);
}
