// What the LWM2M start task decides from the files it finds: where the agents' configurations
// lie, which agents run, and where each agent keeps its own files.
#pragma once

#include <string_view>

#include "kvax/os/task.h"
#include "lwm2m/agent/task_table.h"
#include "util/text.h"

namespace lwm2m::agent {

inline constexpr const char* kLwm2mRoot = "lwm2m";
inline constexpr const char* kSkipFile = "lwm2m_dont_start";
inline constexpr const char* kAttPermissionFile = "att_ag_flag";
inline constexpr const char* kEnableFlagFile = "lwm2m_enabled";
inline constexpr const char* kFirstStartFlagFile = "fwUpdated";
inline constexpr size_t kConfigPathMax = 64;

using ConfigPath = util::FixedText<kConfigPathMax>;
using WorkingPath = util::FixedText<kWorkingPathMax>;

struct AgentPlan {
  // The maker's file under "lwm2m/VLQ/" puts every configuration into the operators' folders.
  bool operator_directory_mode = false;
  ConfigPath maker_path;
  ConfigPath operator_path;
  bool run_maker = false;
  bool run_operator = false;
};

// The configuration paths of the mode that the files select, and the agents whose file is there.
// The ATT agent also needs its permission file.
AgentPlan plan_agents(std::string_view module_operator);

// True, with a trace, when the file can be opened for reading.
bool skip_file_exists(const char* path);

// Without power saving the maker agent comes back disabled: the enable flag goes. True when the
// flag is kept or gone.
bool reset_enable_flag(bool psm_enabled);

// At the first start after a firmware update, the agents' stored values and status files go, so
// that the new firmware starts from its defaults. The flag file goes once the value folders have,
// so that an interrupted clean-up is done again. False when something could not be removed.
bool clean_after_update(bool operator_directories, std::string_view module_operator);

// Asks the task's agent to stop at the end of its loop's turn, waits until the task has ended and
// deletes it. A task that does not end is waited for, with a complaint at each look once it is
// late, since deleting it in the middle of a turn would lose what it holds.
void stop_agent_task(kvax::Task& task);

// The process-wide mode that the start task chose.
bool working_directory_mode();
void set_working_directory_mode(bool operator_directories);

// "lwm2m/NAME/" when "lwm2m" exists, else "NAME/", created when missing. Empty for a name that
// is no agent's.
WorkingPath agent_working_path(AgentId name_id);

}  // namespace lwm2m::agent
