// The settings of the calling task's agent as the rest of the firmware reads them: its file is
// loaded into the configuration that its record holds (task_table.h), and single settings are
// read back from it, each with its fallback for a task without a configuration.
//
//   load_agent_config("lwm2m_VLQ.ini", module_operator());
//   const uint32_t alerts = config_setting(ConfigSetting::kDtlsMaxAlerts);
#pragma once

#include <cstdint>
#include <string_view>

#include "lwm2m/common/agent.h"

namespace lwm2m::agent {

// Fills the calling agent's configuration from its file; false when it kept the defaults. An
// agent task gets a record, with the default configuration, on its first call.
bool load_agent_config(const char* path, std::string_view module_operator);

// Single settings of the calling task's agent, each with its fallback when there is none.
enum class ConfigSetting : uint8_t {
  kDtlsMaxAlerts,
  kBootMaxAttempts,
  kBootAttemptTimeout,  // The fallback is in milliseconds, the setting in seconds.
  kDmMaxAttempts,
  kDmAttemptTimeout,  // Likewise.
  kAtcmdSkipEco,
  kAtcmdInstance,
  kAclActive,
  kAclTestActive,
  kLwm2mwTestActive,
};
uint32_t config_setting(ConfigSetting setting);
// VARLO when there is no record.
Profile operator_profile();

}  // namespace lwm2m::agent
