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
#include "util/bytes.h"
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

// Names the agents' locks and empties every entry. The start task calls it once, before any agent
// exists; the locks' kvax mutexes stay for the agents' whole life.
void start_task_table();
// Empties every entry.
void init_task_table();

// ---- Entries. A null task means the calling one.

// The calling task, or the handle that stands for a caller that is no kvax task.
KVAX_OS_TASK_HANDLE calling_task();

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

// ---- Services of a task: the handles that it opened of the kvax services, and the answers that
// their callbacks stored for it. The callbacks run on the services' tasks; the task that asked
// waits on the slot's flags and then reads the answer here.

enum class HandleSlot : uint8_t {
  kInfo = 0,
  kNet = 1,
  kNetFlags = 2,
  kNv = 3,
  kNvFlags = 4,
  kPdp = 5,
  kSmsPush = 6,
  kAgentFlags = 7,  // The agent's own: a primitive has come.
  kAtInstance = 8,
  kFota = 9,
  kSms = 10,
  kSmsFlags = 11,
  kSys = 12,
  kSysFlags = 13,
  kXml = 14,
  kPsm = 15,
  kPsmFlags = 16,
  kGnss = 17,
  kUrcInstance = 18,
};
inline constexpr size_t kHandleSlots = 19;
using ServiceHandle = void*;

enum class NetData : uint8_t {
  kSignalStrength,
  kLinkQuality,
  kCellId,
  kMnc,
  kMcc,
  kAreaCode,
  kAccessTechnology,
  kRegistrationStatus,
};
inline constexpr size_t kNetDataCount = 8;
// eDRX is kept per access technology.
inline constexpr size_t kEdrxTechnologies = 12;
// The service centre's address without its terminator.
inline constexpr size_t kSmsCentreMax = 21;

enum class PsmParam : uint8_t { kEnabled = 0, kActiveTimer = 1, kPeriodicTimer = 2 };

// What a service's last request came to: kServiceOk, kServiceFailed (also while it is pending) or
// kServiceRefused.
inline constexpr int32_t kServiceOk = 0;
inline constexpr int32_t kServiceFailed = -1;
inline constexpr int32_t kServiceRefused = -2;

// Each answers 0, or -1 when the task has no entry, the index is out of range or the table's lock
// fails; a failed handle read gives null.
ServiceHandle getTaskLwm2mHandle(KVAX_OS_TASK_HANDLE task, HandleSlot slot);
int setTaskLwm2mHandle(KVAX_OS_TASK_HANDLE task, HandleSlot slot, ServiceHandle handle);
// A word per slot for the services that hand one back to their callback.
int getTaskLwm2mHandleData(KVAX_OS_TASK_HANDLE task, HandleSlot slot, uintptr_t* data);
int setTaskLwm2mHandleData(KVAX_OS_TASK_HANDLE task, HandleSlot slot, uintptr_t data);

int getTaskLwm2mNetHandleData(KVAX_OS_TASK_HANDLE task, NetData index, int32_t* value);
int setTaskLwm2mNetHandleData(KVAX_OS_TASK_HANDLE task, NetData index, int32_t value);
// `technology` below kEdrxTechnologies. The value is stored always, the mode only when it is 0 or
// 1 (-1 otherwise).
int getTaskLwm2mNetHandleEdrx(KVAX_OS_TASK_HANDLE task, uint8_t technology, uint8_t* value,
                              uint8_t* mode);
int setTaskLwm2mNetHandleEdrx(KVAX_OS_TASK_HANDLE task, uint8_t technology, uint8_t value,
                              uint8_t mode);
int getTaskLwm2mNetHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t* result);
int setTaskLwm2mNetHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t result);

// `centre` holds kSmsCentreMax + 1 bytes; a longer address is refused.
int getTaskLwm2mSmsHandleSca(KVAX_OS_TASK_HANDLE task, char* centre, size_t size);
int setTaskLwm2mSmsHandleSca(KVAX_OS_TASK_HANDLE task, std::string_view centre);
int getTaskLwm2mSmsHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t* result);
int setTaskLwm2mSmsHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t result);

// Modes above kMaxOperatingMode are refused.
inline constexpr uint16_t kMaxOperatingMode = 4;
int getTaskLwm2mSysHandleOpMode(KVAX_OS_TASK_HANDLE task, uint16_t* mode);
int setTaskLwm2mSysHandleOpMode(KVAX_OS_TASK_HANDLE task, uint16_t mode);
int getTaskLwm2mSysHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t* result);
int setTaskLwm2mSysHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t result);

// kEnabled takes only 0 or 1 (-1 otherwise); an unknown parameter answers -2.
int getTaskLwm2mPSMHandleConfParam(KVAX_OS_TASK_HANDLE task, uint8_t param, uint32_t* value);
int setTaskLwm2mPSMHandleConfParam(KVAX_OS_TASK_HANDLE task, uint8_t param, uint32_t value);
int getTaskLwm2mPSMHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t* result);
int setTaskLwm2mPSMHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t result);

// The last NV item read, kept whole. Get copies as much as `out` holds and answers the item's
// length, or -1.
int setTaskLwm2mNvHandleData(KVAX_OS_TASK_HANDLE task, util::Bytes data);
int getTaskLwm2mNvHandleData(KVAX_OS_TASK_HANDLE task, std::span<uint8_t> out);
int getTaskLwm2mNvHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t* result);
int setTaskLwm2mNvHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t result);

// What registration calls once the client of the task's agent has been destroyed.
using DestroyCallback = void (*)();
int setDestroyCB(KVAX_OS_TASK_HANDLE task, DestroyCallback callback);
DestroyCallback destroy_callback(KVAX_OS_TASK_HANDLE task = nullptr);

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
// configuration, on its first call. Its file and single settings: agent_settings.h.
Lwm2mClientConfig* client_config();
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

uint8_t command_availability();
int set_command_availability(uint8_t available);
int set_required_information(uint8_t information);

// The table's URC output flag: whether the host wants the agents' status lines. The URC output
// service of the maker's services object switches it; off after every start.
void set_urc_output(bool on);
bool urc_output();

}  // namespace lwm2m::agent
