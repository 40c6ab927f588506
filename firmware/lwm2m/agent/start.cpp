#include "lwm2m/agent/start.h"

#include "kvax/fs.h"
#include "kvax/fs/file.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

constexpr std::string_view kAttOperator = "ATT";
// How often a stopping agent's task is looked at, and after how many looks it is late.
constexpr uint32_t kStopLookMs = 5000;
constexpr int kStopLooksBeforeComplaint = 100;

bool operator_directories = false;

using CleanPath = util::FixedText<112>;
constexpr const char* kValueDirectories[] = {"CUR/", "BST/"};
constexpr const char* kCustomDirectory = "custom/";
constexpr const char* kStatusFile = "0_0_STS";

// "lwm2m/NAME/" with operator directories, "NAME/" without; empty for no name.
CleanPath agent_directory(bool in_operator_directory, std::string_view name) {
  CleanPath path;
  if (name.empty()) return path;
  if (in_operator_directory) path.appendf("%s/", kLwm2mRoot);
  path.append(name);
  path.append('/');
  return path;
}

// Removes the files of the directory, one by one so that each failure is traced, then the
// directory. False when the directory is still there.
bool remove_directory_files(const CleanPath& path) {
  LWM2M_DEBUG("%s@%d: Removing directory: %s", __func__, __LINE__, path.c_str());
  if (kvax::fs::Directory listing(path.c_str()); !listing) {
    LWM2M_ERROR("%s@%d: impossible to retrieve file list. Possibly dir non exists", __func__,
                __LINE__);
  } else {
    while (const char* name = listing.next()) {
      CleanPath file = path;
      // A name too long for a path cannot have been made by the agents.
      if (!file.append(name) || kvax::fs::is_directory(file.c_str())) continue;
      LWM2M_DEBUG("%s@%d: removing file \"%s\"", __func__, __LINE__, file.c_str());
      if (kvax_fs_remove(file.c_str()) != 0) {
        LWM2M_ERROR("%s@%d: not able to remove file \"%s\"", __func__, __LINE__, file.c_str());
      }
    }
  }
  if (kvax_fs_rmdir(path.c_str()) == 0 || !kvax::fs::exists(path.c_str())) return true;
  LWM2M_ERROR("%s@%d: not able to remove directory \"%s\"", __func__, __LINE__, path.c_str());
  return false;
}

// A directory that is not there needs no removing.
bool remove_directory(const CleanPath& path) {
  if (!kvax::fs::exists(path.c_str())) {
    LWM2M_DEBUG("%s@%d: '%s' dir not present", __func__, __LINE__, path.c_str());
    return true;
  }
  if (remove_directory_files(path)) return true;
  LWM2M_ERROR("%s@%d: impossible to delete '%s' dir", __func__, __LINE__, path.c_str());
  return false;
}

void remove_or_log(const CleanPath& path, const char* what) {
  if (kvax::fs::exists(path.c_str()) && kvax_fs_unlink(path.c_str()) != 0) {
    LWM2M_ERROR("%s@%d: not able to remove '%s' %s", __func__, __LINE__, path.c_str(), what);
  }
}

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

void stop_agent_task(kvax::Task& task) {
  const KVAX_OS_TASK_HANDLE handle = task.handle();
  if (!handle) return;
  LWM2M_INFO("Required Stop for Task %p", static_cast<void*>(handle));
  set_required_action(handle, Action::kStopping);
  for (int looks = 0; task.alive(); ++looks) {
    if (looks >= kStopLooksBeforeComplaint) {
      LWM2M_ERROR("Error: task %p required to stop, but status is %d!", static_cast<void*>(handle),
                  static_cast<int>(current_action(handle)));
    }
    kvax::sleep_ms(kStopLookMs);
  }
  task.reset();
  LWM2M_INFO("Deleted task %p!", static_cast<void*>(handle));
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

bool clean_after_update(bool in_operator_directory, std::string_view module_operator) {
  CleanPath flag;
  if (in_operator_directory) flag.appendf("%s/", kLwm2mRoot);
  flag.append(kFirstStartFlagFile);
  if (!kvax::fs::exists(flag.c_str())) {
    LWM2M_DEBUG("%s@%d: no 1st startup after refleshing", __func__, __LINE__);
    return true;
  }
  const CleanPath agents[] = {agent_directory(in_operator_directory, agent_name(AgentId::kVlq)),
                              agent_directory(in_operator_directory, module_operator)};
  bool values_gone = true;
  for (const auto& agent : agents) {
    if (agent.empty()) continue;
    if (in_operator_directory) {
      for (const char* directory : kValueDirectories) {
        CleanPath path = agent;
        path.append(directory);
        values_gone &= remove_directory(path);
      }
    }
    CleanPath custom = agent;
    custom.append(kCustomDirectory);
    remove_or_log(custom, "dir");
    CleanPath status = agent;
    status.append(kStatusFile);
    remove_or_log(status, "file");
  }
  remove_or_log(CleanPath(kCustomDirectory), "dir");
  if (!values_gone) return false;
  if (kvax_fs_remove(flag.c_str()) != 0) {
    LWM2M_ERROR("%s@%d: not able to remove '%s' file", __func__, __LINE__, flag.c_str());
    return false;
  }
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
