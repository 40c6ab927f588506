// Its lines keep the name that they have always carried in the trace.
#define LWM2M_LOG_SOURCE "task_table.cpp"

#include "lwm2m/agent/agent_settings.h"

#include <algorithm>
#include <iterator>

#include "lwm2m/agent/config.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

struct SettingRow {
  ConfigSetting setting;
  std::string_view section;
  std::string_view key;
  uint32_t fallback;
  const char* missing;  // May show the fallback.
};
// Where each setting lives in the file, and what a task without a configuration gets.
constexpr SettingRow kSettings[] = {
    {ConfigSetting::kDtlsMaxAlerts, "GENERAL", "DTLS_MAX_ALERTS", 0,
     "Error. Not able to find client dtls configuration. "},
    {ConfigSetting::kBootMaxAttempts, "SECURITY_OBJECT", "BOOT_MAX_ATTEMPTS", 0,
     "Error. Not able to find client bootstrap configuration. "},
    {ConfigSetting::kBootAttemptTimeout, "SECURITY_OBJECT", "BOOT_ATTEMPT_TIMEOUT", 120000,
     "Error. Not able to find client ootstrap timeout configuration. "},
    {ConfigSetting::kDmMaxAttempts, "SERVER_OBJECT", "DM_MAX_ATTEMPTS", 0,
     "Error. Not able to find client DM configuration. "},
    {ConfigSetting::kDmAttemptTimeout, "SERVER_OBJECT", "DM_ATTEMPT_TIMEOUT", 30000,
     "Error. Not able to find client DM timeout configuration. "},
    {ConfigSetting::kAtcmdSkipEco, "MISC_OBJECTS", "MISC_ATCMD_SKIP_ECO", 0,
     "Error. Not able to find client ATCommand configuration. "},
    {ConfigSetting::kAtcmdInstance, "MISC_OBJECTS", "MISC_ATCMD_INSTANCE", 2,
     "Error. Not able to find client ATCommand configuration. Return default instance %d. "},
    {ConfigSetting::kAclActive, "GENERAL", "ACL_ACTIVE", 0,
     "Error. Not able to find client acl configuration. "},
    {ConfigSetting::kAclTestActive, "GENERAL", "ACL_TEST_ACTIVE", 0,
     "Error. Not able to find client aclTest configuration. "},
    {ConfigSetting::kLwm2mwTestActive, "GENERAL", "LWM2MW_TEST_ACTIVE", 0,
     "Error. Not able to find client lwm2mWTest configuration. "},
};

// A record that exists already; getters never create one.
const Lwm2mClientConfig* existing_config() {
  const Lwm2mAgentRecord* record = agent_record();
  return record ? record->config.get() : nullptr;
}

}  // namespace

bool load_agent_config(const char* path, std::string_view module_operator) {
  Lwm2mClientConfig* config = client_config();
  return config && load_config(path, module_operator, *config);
}

uint32_t config_setting(ConfigSetting setting) {
  const auto* row = std::find_if(std::begin(kSettings), std::end(kSettings),
                                 [&](const SettingRow& entry) { return entry.setting == setting; });
  const ConfigKey* key = find_config_key(row->section, row->key);
  const Lwm2mClientConfig* config = existing_config();
  if (!config || !key) {
    LWM2M_ERROR(row->missing, static_cast<int>(row->fallback));
    return row->fallback;
  }
  return static_cast<uint32_t>(key->field.number(*config));
}

Profile operator_profile() {
  const Lwm2mClientConfig* config = existing_config();
  if (!config) {
    LWM2M_ERROR("Error. Not able to find client customization. ");
    return Profile::kVarlo;
  }
  return config->profile;
}

}  // namespace lwm2m::agent
