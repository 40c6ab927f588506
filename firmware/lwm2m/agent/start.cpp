#include "lwm2m/agent/start.h"

#include "kvax/fs.h"
#include "kvax/fs/file.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

constexpr std::string_view kAttOperator = "ATT";

bool operator_directories = false;

ConfigPath config_path(bool in_operator_directory, std::string_view agent) {
  const auto name = static_cast<int>(agent.size());
  if (in_operator_directory) {
    return util::format<kConfigPathMax>("%s/%.*s/lwm2m_%.*s.ini", kLwm2mRoot, name, agent.data(),
                                        name, agent.data());
  }
  return util::format<kConfigPathMax>("lwm2m_%.*s.ini", name, agent.data());
}

bool operator_agent_allowed(std::string_view module_operator) {
  if (module_operator != kAttOperator || kvax::fs::exists(kAttPermissionFile)) return true;
  LWM2M_INFO("\"%s\" file check: special ATT agent skip!", kAttPermissionFile);
  return false;
}

}  // namespace

AgentPlan plan_agents(std::string_view module_operator) {
  AgentPlan plan;
  const std::string_view maker = agent_name(AgentId::kVlq);
  plan.operator_directory_mode = kvax::fs::exists(config_path(true, maker).c_str());
  plan.maker_path = config_path(plan.operator_directory_mode, maker);
  plan.operator_path = config_path(plan.operator_directory_mode, module_operator);
  plan.run_maker = kvax::fs::exists(plan.maker_path.c_str());
  // Without an operator the path names no file of an agent.
  plan.run_operator = !module_operator.empty() && kvax::fs::exists(plan.operator_path.c_str()) &&
                      operator_agent_allowed(module_operator);
  return plan;
}

bool skip_file_exists(const char* path) {
  const kvax::fs::File file(path);
  if (!file) return false;
  LWM2M_INFO("LWM2M Skip file exists...");
  return true;
}

bool reset_enable_flag(bool psm_enabled) {
  if (psm_enabled) {
    LWM2M_INFO("File lwm2m_enabled not removed: PSM is enabled...");
    return true;
  }
  kvax_fs_remove(kEnableFlagFile);
  if (kvax::fs::exists(kEnableFlagFile)) {
    LWM2M_ERROR(" PSM disabled, varlo_lwm2m_utils_files_removeFileFromEfs Error");
    return false;
  }
  LWM2M_INFO("PSM disabled, varlo_lwm2m_utils_files_removeFileFromEfs Success");
  return true;
}

bool working_directory_mode() { return operator_directories; }

void set_working_directory_mode(bool operator_directories_in_use) {
  operator_directories = operator_directories_in_use;
}

WorkingPath agent_working_path(AgentId name_id) {
  const std::string_view name = agent_name(name_id);
  if (name_id >= AgentId::kCommon) return {};
  WorkingPath path;
  if (kvax::fs::is_directory(kLwm2mRoot)) path.appendf("%s/", kLwm2mRoot);
  path.append(name);
  path.append('/');
  if (!kvax::fs::make_directories(path)) {
    LWM2M_WARNING("Directory %s already exists or cannot be created", path.c_str());
  }
  return path;
}

}  // namespace lwm2m::agent
