// Binds kvax tasks to LWM2M agents, so that LWM2M code finds its agent without a task argument.
//
// An agent task owns an entry and the agent's record. Any other task that calls in (a customer
// program, the AT task, the SMS manager) gets an entry of its own on its first call and reaches
// an agent through the identifier that it is bound to.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "kvax/os.h"
#include "kvax/os/heap.h"
#include "kvax/os/sync.h"
#include "lwm2m/agent/config.h"
#include "lwm2m/common/agent.h"
#include "util/text.h"

namespace lwm2m {
class Lwm2mClient;
}

namespace lwm2m::agent {

// Two agents, the start task, and the tasks that call in: the AT and SMS tasks, the boot task, the
// QMI dispatcher and customer programs. Agents take the first entries, since they start first.
inline constexpr size_t kTaskEntries = 12;
inline constexpr size_t kNoEntry = kTaskEntries;
// An agent listens at this port plus the index of its entry.
inline constexpr int32_t kFirstListenPort = 6001;
inline constexpr size_t kWorkingPathMax = 79;

// `Lwm2mAgentRecord`: one per agent, owned by the entry of the agent's task.
struct Lwm2mAgentRecord {
  int32_t listen_port = kFirstListenPort;
  util::FixedText<kWorkingPathMax> working_path;
  kvax::UniquePtr<Lwm2mClientConfig> config;
  Lwm2mClient* client = nullptr;
  // The client's core has no locks of its own: whoever calls into it from another task than the
  // agent's takes this, and the agent holds it for each step of its client.
  kvax::StaticMutex client_turn;
  // Whether an ENABLE or DISABLE from a host or program may be taken now.
  uint8_t command_availability = 1;
  uint8_t required_information = 0;
};

// Empties every entry. The start task calls it once, before any agent exists.
void init_task_table();

// ---- Entries. A null task means the calling one.

// The entry of the task, given to it on its first call; kNoEntry when the table is full.
size_t task_entry(KVAX_OS_TASK_HANDLE task = nullptr);

int set_task_agent_id(KVAX_OS_TASK_HANDLE task, AgentId id);
// AgentId::kUndefined for a task without an entry.
AgentId task_agent_id(KVAX_OS_TASK_HANDLE task = nullptr);
// The identifier of the agent whose short name the task carries.
int set_task_name_id(KVAX_OS_TASK_HANDLE task, std::string_view name);
AgentId task_name_id(KVAX_OS_TASK_HANDLE task = nullptr);

int set_required_action(KVAX_OS_TASK_HANDLE task, Action action);
int set_current_action(KVAX_OS_TASK_HANDLE task, Action action);
// kRunning for a task without an entry.
Action required_action(KVAX_OS_TASK_HANDLE task = nullptr);
Action current_action(KVAX_OS_TASK_HANDLE task = nullptr);
// When the current action last changed, by lwm2m_rtc_time_ms(); 0 without an entry.
int64_t current_action_time(KVAX_OS_TASK_HANDLE task = nullptr);

// The flags on which the task waits for primitives; they must outlive its entry's use of them.
int set_task_primitive_flags(KVAX_OS_TASK_HANDLE task, const kvax::EventFlags* flags);
// Sets the flags of every agent's task. False when one could not be set.
bool signal_all_agents(uint32_t flags);

// The context id of the task's APN class, and whether that context came up since the task last
// looked: the task must then move its sockets onto it.
int set_task_cid(KVAX_OS_TASK_HANDLE task, uint8_t cid);
uint8_t task_cid(KVAX_OS_TASK_HANDLE task = nullptr);
int set_context_notify(KVAX_OS_TASK_HANDLE task, bool notify);
bool context_notify(KVAX_OS_TASK_HANDLE task = nullptr);
// Marks every task whose context id it is.
void notify_context(uint8_t cid);

// ---- Object functions, kept per task: each object's instance creation and its terminate step.

// Called with the object id and an instance id, kNoId for none.
using ObjectFunction = int (*)(int32_t object, int32_t instance);
inline constexpr size_t kObjectFunctionsMax = 48;

// One function per object id and list: a second one for the same id is ignored. -1 when the list
// is full or the task has no entry.
int addInitFn(KVAX_OS_TASK_HANDLE task, ObjectFunction function, int32_t object);
int addTerminateFn(KVAX_OS_TASK_HANDLE task, ObjectFunction function, int32_t object);
ObjectFunction find_init_fn(KVAX_OS_TASK_HANDLE task, int32_t object);
// Calls and forgets every terminate function of the task. -1 without an entry.
int terminate_task(KVAX_OS_TASK_HANDLE task);
// Terminates the task, then returns its entry to its initial state.
int reset_task(KVAX_OS_TASK_HANDLE task);

// ---- Counters of the calling task

// The resource polling's turn: answers the counter, then advances it. 0 without an entry.
uint32_t polling_cycle();
// Counts an APN profile update, or starts again from 0.
int set_apn_updates(bool count);
uint32_t apn_updates();

bool is_agent_running(AgentId id);
size_t running_agents();

// ---- The agent record of the calling task's agent

// An agent task's own record; for another task, that of the agent it is bound to. Null when
// there is none.
Lwm2mAgentRecord* agent_record(KVAX_OS_TASK_HANDLE task = nullptr);
Lwm2mAgentRecord* agent_record_of(AgentId id);

// The configuration of the calling task's agent. An agent task gets a record, with the default
// configuration, on its first call.
Lwm2mClientConfig* client_config();
// Fills the calling agent's configuration from its file; false when it kept the defaults.
bool load_agent_config(const char* path, std::string_view module_operator);
// Ends the calling task's record and returns its entry to its initial state.
void release_agent_record();

// -1 for a path of kWorkingPathMax + 1 characters or more, or without a record.
int set_working_path(std::string_view path);
std::string_view working_path();
int32_t listen_port();

int set_client(Lwm2mClient* client);
Lwm2mClient* client();
// The clients of the running agents, as many as `out` holds; their count.
size_t all_clients(std::span<Lwm2mClient*> out);
// The agent whose record holds the client; AgentId::kCommon for none.
AgentId agent_of_client(const Lwm2mClient* client);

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

uint8_t command_availability();
int set_command_availability(uint8_t available);
int set_required_information(uint8_t information);

// The table's URC output flag: whether the host wants the agents' status lines. The URC output
// service of the maker's services object switches it; off after every start.
void set_urc_output(bool on);
bool urc_output();

}  // namespace lwm2m::agent
