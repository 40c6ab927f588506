#include "lwm2m/agent/task_table.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <optional>
#include <utility>

#include "kvax/os/sync.h"
#include "lwm2m/agent/locks.h"
#include "lwm2m/common/clock.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

struct ObjectFunctionEntry {
  int32_t object = kNoId;
  ObjectFunction function = nullptr;
};
using ObjectFunctions = std::array<ObjectFunctionEntry, kObjectFunctionsMax>;

bool add_function(ObjectFunctions& list, ObjectFunction function, int32_t object) {
  if (!function) return false;
  ObjectFunctionEntry* free_slot = nullptr;
  for (auto& slot : list) {
    if (slot.function && slot.object == object) return true;  // The first one stays.
    if (!slot.function && !free_slot) free_slot = &slot;
  }
  if (!free_slot) return false;
  *free_slot = {object, function};
  return true;
}

// What the task's services answered, stored by their callbacks.
struct TaskServices {
  std::array<ServiceHandle, kHandleSlots> handles{};
  std::array<uintptr_t, kHandleSlots> handle_data{};
  std::array<int32_t, kNetDataCount> net_data{};
  std::array<uint8_t, kEdrxTechnologies> edrx_value{};
  std::array<uint8_t, kEdrxTechnologies> edrx_mode{};
  int32_t net_result = kServiceFailed;
  util::FixedText<kSmsCentreMax> sms_centre;
  int32_t sms_result = kServiceFailed;
  uint16_t operating_mode = 0;
  int32_t sys_result = kServiceFailed;
  std::array<uint32_t, 3> psm_params{};  // By PsmParam.
  int32_t psm_result = kServiceFailed;
  kvax::Buffer nv_data;
  int32_t nv_result = kServiceFailed;
};

struct Lwm2mTaskData {
  KVAX_OS_TASK_HANDLE task = nullptr;
  AgentId agent_id = AgentId::kUndefined;
  AgentId name_id = AgentId::kUndefined;
  Action current = Action::kNotAnAgent;
  Action required = Action::kNotAnAgent;
  int64_t required_at = 0;
  int64_t current_at = 0;
  // Owned; freed only by its task's release, never at exit, when OsHeap may be gone.
  Lwm2mAgentRecord* record = nullptr;
  const kvax::EventFlags* primitive_flags = nullptr;  // The task's own.
  uint8_t cid = 0;
  bool context_notify = false;
  uint32_t apn_updates = 0;
  uint32_t polling_cycle = 0;
  ObjectFunctions init_functions{};
  ObjectFunctions terminate_functions{};
  DestroyCallback destroy_callback = nullptr;
  TaskServices services;
};

// A caller that is not a kvax task.
constexpr uintptr_t kForeignCaller = 10;

// Every field of every entry is read and written under myMtxAppConfig.
Lwm2mTaskData entries[kTaskEntries];

KVAX_OS_TASK_HANDLE resolve(KVAX_OS_TASK_HANDLE task) {
  if (task) return task;
  if (const auto self = kvax_os_taskGetId()) return self;
  return reinterpret_cast<KVAX_OS_TASK_HANDLE>(kForeignCaller);
}

// What a trace shows of a task handle: its low 32 bits, as the OS's own traces do.
unsigned shown(KVAX_OS_TASK_HANDLE task) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(task));
}

bool is_agent(AgentId id) { return id < AgentId::kCommon; }

// Under the lock: the record of the first live agent with the identifier.
Lwm2mAgentRecord* find_agent_record(AgentId id) {
  for (auto& entry : entries) {
    if (entry.agent_id == id && entry.record && entry.current != Action::kNotAnAgent) {
      return entry.record;
    }
  }
  return nullptr;
}

// Looks the entry up, then runs `body` on it under the lock; `fallback` when either fails.
template <typename Result, typename Body>
Result with_entry(KVAX_OS_TASK_HANDLE task, Result fallback, Body body) {
  const size_t index = task_entry(task);
  if (index == kNoEntry) return fallback;
  const AgentLock lock(myMtxAppConfig);
  if (!lock) return fallback;
  return body(entries[index], index);
}

template <typename Body>
int with_record(Body body) {
  Lwm2mAgentRecord* record = agent_record();
  if (!record) return -1;
  const AgentLock lock(myMtxAppConfig);
  body(*record);
  return 0;
}

// The entry's field, or `fallback` when the task has no entry; `complaint`, when given, is traced
// then.
template <typename Field>
Field field_of(KVAX_OS_TASK_HANDLE task, Field Lwm2mTaskData::*field, Field fallback,
               const char* complaint = nullptr) {
  const auto value = with_entry(task, std::optional<Field>{}, [&](Lwm2mTaskData& entry, size_t) {
    return std::optional<Field>(entry.*field);
  });
  if (!value && complaint) LWM2M_ERROR("%s", complaint);
  return value.value_or(fallback);
}

// Stores `value` in the entry's field: 0, or -1 with `complaint` traced when given.
template <typename Field>
int set_field(KVAX_OS_TASK_HANDLE task, Field Lwm2mTaskData::*field, Field value,
              const char* complaint = nullptr) {
  const int result = with_entry(task, -1, [&](Lwm2mTaskData& entry, size_t) {
    entry.*field = value;
    return 0;
  });
  if (result != 0 && complaint) LWM2M_ERROR("%s", complaint);
  return result;
}

// The same for the calling task's agent record.
template <typename Field>
int set_record_field(Field Lwm2mAgentRecord::*field, Field value, const char* complaint) {
  const int result = with_record([&](Lwm2mAgentRecord& record) { record.*field = value; });
  if (result != 0) LWM2M_ERROR("%s", complaint);
  return result;
}

// A field of the calling task's agent record, which getters never create: `fallback`, with
// `complaint` traced, when there is none.
template <typename Field>
Field record_field(Field Lwm2mAgentRecord::*field, Field fallback, const char* complaint) {
  const Lwm2mAgentRecord* record = agent_record();
  if (!record) {
    LWM2M_ERROR("%s", complaint);
    return fallback;
  }
  return record->*field;
}

Lwm2mAgentRecord* create_agent_record() {
  return with_entry(nullptr, static_cast<Lwm2mAgentRecord*>(nullptr),
                    [](Lwm2mTaskData& entry, size_t index) -> Lwm2mAgentRecord* {
                      if (entry.record) return entry.record;
                      auto config = kvax::try_make_unique<Lwm2mClientConfig>();
                      auto record = kvax::try_make_unique<Lwm2mAgentRecord>();
                      if (!config || !record) return nullptr;
                      record->listen_port = kFirstListenPort + static_cast<int32_t>(index);
                      record->config = std::move(config);
                      entry.record = record.release();
                      return entry.record;
                    });
}

int set_action(KVAX_OS_TASK_HANDLE task, Action action, bool required) {
  if (action > Action::kClientDestroyed) return -1;
  const int64_t now = lwm2m_rtc_time_ms();
  const int result = with_entry(task, -1, [&](Lwm2mTaskData& entry, size_t index) {
    if (required) {
      entry.required = action;
      entry.required_at = now;
    } else {
      entry.current = action;
      entry.current_at = now;
    }
    LWM2M_DEBUG(required ? "New required action for task %x: %d [idx %d - state %d] "
                         : "New current action for task %x: %d [idx %d - state %d] ",
                shown(entry.task), static_cast<int>(action), static_cast<int>(index),
                static_cast<int>(entry.current));
    return 0;
  });
  if (result != 0) LWM2M_ERROR("Error. Not able to set task action data. ");
  return result;
}

// The trace prefix of the calling task's agent. It takes no entry: every task prints.
std::string_view calling_agent_name() {
  const auto self = kvax_os_taskGetId();
  if (!self) return {};
  const AgentLock lock(myMtxAppConfig);
  for (const auto& entry : entries) {
    if (entry.task == self) return is_agent(entry.agent_id) ? agent_name(entry.agent_id) : "";
  }
  return {};
}

}  // namespace

void start_task_table() {
  // The table works without them, locking in place, so a failure only costs their names.
  name_debug_lock();
  if (!create_agent_mutexes()) LWM2M_ERROR("Init of Mutexes failed");
  init_task_table();
}

void init_task_table() {
  {
    const AgentLock lock(myMtxAppConfig);
    for (auto& entry : entries) entry = Lwm2mTaskData{};
  }
  set_agent_name_source(calling_agent_name);
}

KVAX_OS_TASK_HANDLE calling_task() { return resolve(nullptr); }

size_t task_entry(KVAX_OS_TASK_HANDLE task) {
  const auto handle = resolve(task);
  const AgentLock lock(myMtxAppConfig);
  if (!lock) {
    LWM2M_ERROR("Task details: Error acquiring mutex.");
    return kNoEntry;
  }
  size_t free_entry = kNoEntry;
  for (size_t index = 0; index < kTaskEntries; ++index) {
    if (entries[index].task == handle) return index;
    if (!entries[index].task && free_entry == kNoEntry) free_entry = index;
  }
  if (free_entry == kNoEntry) {
    LWM2M_ERROR("Error. Task location not available. ");
    return kNoEntry;
  }
  entries[free_entry].task = handle;
  return free_entry;
}

int set_task_agent_id(KVAX_OS_TASK_HANDLE task, AgentId id) {
  const int result = with_entry(task, -1, [&](Lwm2mTaskData& entry, size_t index) {
    entry.agent_id = id;
    LWM2M_DEBUG("New task indentifier for task 0x%x: %d [idx %d - state %d] ", shown(entry.task),
                static_cast<int>(id), static_cast<int>(index), static_cast<int>(entry.current));
    return 0;
  });
  if (result != 0) LWM2M_ERROR("Error. Not able to set task identifier. ");
  return result;
}

AgentId task_agent_id(KVAX_OS_TASK_HANDLE task) {
  return field_of(task, &Lwm2mTaskData::agent_id, AgentId::kUndefined);
}

int set_task_name_id(KVAX_OS_TASK_HANDLE task, std::string_view name) {
  return set_field(task, &Lwm2mTaskData::name_id, agent_id_of_name(name));
}

AgentId task_name_id(KVAX_OS_TASK_HANDLE task) {
  return field_of(task, &Lwm2mTaskData::name_id, AgentId::kUndefined);
}

int set_required_action(KVAX_OS_TASK_HANDLE task, Action action) {
  return set_action(task, action, true);
}

int set_current_action(KVAX_OS_TASK_HANDLE task, Action action) {
  return set_action(task, action, false);
}

// A task without an entry reads as a running one, so that it never stops a loop on a guess.
Action required_action(KVAX_OS_TASK_HANDLE task) {
  return field_of(task, &Lwm2mTaskData::required, Action::kRunning,
                  "Error. Not able to retrieve required task action data. ");
}

Action current_action(KVAX_OS_TASK_HANDLE task) {
  return field_of(task, &Lwm2mTaskData::current, Action::kRunning,
                  "Error. Not able to retrieve current task action data. ");
}

int64_t current_action_time(KVAX_OS_TASK_HANDLE task) {
  return field_of(task, &Lwm2mTaskData::current_at, int64_t{0},
                  "Error. Not able to retrieve current task time data. ");
}

int set_task_primitive_flags(KVAX_OS_TASK_HANDLE task, const kvax::EventFlags* flags) {
  return set_field(task, &Lwm2mTaskData::primitive_flags, flags);
}

bool signal_all_agents(uint32_t flags) {
  const AgentLock lock(myMtxAppConfig);
  bool all_set = true;
  for (const auto& entry : entries) {
    if (!entry.task || !is_agent(entry.agent_id) || !entry.primitive_flags) continue;
    if (!entry.primitive_flags->set(flags)) {
      LWM2M_ERROR("Error in SIGNAL");
      all_set = false;
    }
  }
  return all_set;
}

int set_task_cid(KVAX_OS_TASK_HANDLE task, uint8_t cid) {
  return set_field(task, &Lwm2mTaskData::cid, cid, "Error. Not able to set context. ");
}

uint8_t task_cid(KVAX_OS_TASK_HANDLE task) {
  return field_of(task, &Lwm2mTaskData::cid, uint8_t{0});
}

int set_context_notify(KVAX_OS_TASK_HANDLE task, bool notify) {
  return set_field(task, &Lwm2mTaskData::context_notify, notify,
                   "Error. Not able to set context notify. ");
}

bool context_notify(KVAX_OS_TASK_HANDLE task) {
  return field_of(task, &Lwm2mTaskData::context_notify, false);
}

void notify_context(uint8_t cid) {
  const AgentLock lock(myMtxAppConfig);
  for (auto& entry : entries) {
    if (entry.task && entry.cid == cid) entry.context_notify = true;
  }
}

int addInitFn(KVAX_OS_TASK_HANDLE task, ObjectFunction function, int32_t object) {
  const bool added = with_entry(task, false, [&](Lwm2mTaskData& entry, size_t) {
    return add_function(entry.init_functions, function, object);
  });
  if (!added) LWM2M_ERROR("addInitFn. ObjID %d. FAILS. ", static_cast<int>(object));
  return added ? 0 : -1;
}

int addTerminateFn(KVAX_OS_TASK_HANDLE task, ObjectFunction function, int32_t object) {
  const bool added = with_entry(task, false, [&](Lwm2mTaskData& entry, size_t) {
    return add_function(entry.terminate_functions, function, object);
  });
  if (!added) LWM2M_ERROR("addTerminateFn. ObjID %d. FAILS. ", static_cast<int>(object));
  return added ? 0 : -1;
}

ObjectFunction find_init_fn(KVAX_OS_TASK_HANDLE task, int32_t object) {
  return with_entry(task, static_cast<ObjectFunction>(nullptr),
                    [&](Lwm2mTaskData& entry, size_t) -> ObjectFunction {
                      for (const auto& slot : entry.init_functions) {
                        if (slot.function && slot.object == object) return slot.function;
                      }
                      return nullptr;
                    });
}

int terminate_task(KVAX_OS_TASK_HANDLE task) {
  LWM2M_DEBUG("TerminateTask.");
  ObjectFunctions functions{};
  const bool found = with_entry(task, false, [&](Lwm2mTaskData& entry, size_t) {
    functions = std::exchange(entry.terminate_functions, {});
    return true;
  });
  if (!found) return -1;
  // Outside the lock: an object's step may ask the table again.
  for (const auto& slot : functions) {
    if (slot.function) slot.function(slot.object, kNoId);
  }
  return 0;
}

int reset_task(KVAX_OS_TASK_HANDLE task) {
  if (terminate_task(task) != 0) return -1;
  return with_entry(task, -1, [](Lwm2mTaskData& entry, size_t index) {
    // A running agent's client still uses its record.
    if (entry.record && entry.current == Action::kRunning) return -1;
    LWM2M_DEBUG("resetting task on index %d", static_cast<int>(index));
    if (entry.record) kvax::HeapDeleter{}(entry.record);
    entry = Lwm2mTaskData{};
    return 0;
  });
}

// ---- Services

namespace {

// Runs `body` on the task's entry under the table's lock; the complaints name `operation`.
template <typename Body>
int with_services(const char* operation, KVAX_OS_TASK_HANDLE task, Body body) {
  const size_t index = task_entry(task);
  if (index == kNoEntry) return kServiceFailed;
  if (!myMtxAppConfig.lock()) {
    LWM2M_ERROR("%s failed to get mutex", operation);
    return kServiceFailed;
  }
  const int result = body(entries[index].services, static_cast<int>(index));
  if (!myMtxAppConfig.unlock()) {
    LWM2M_ERROR("%s failed to release mutex", operation);
    return kServiceFailed;
  }
  return result;
}

int write_result(const char* operation, KVAX_OS_TASK_HANDLE task, int32_t TaskServices::*field,
                 int32_t result) {
  return with_services(operation, task, [&](TaskServices& services, int) {
    services.*field = result;
    return 0;
  });
}

int read_result(const char* operation, KVAX_OS_TASK_HANDLE task, int32_t TaskServices::*field,
                int32_t* result) {
  if (!result) return kServiceFailed;
  return with_services(operation, task, [&](TaskServices& services, int) {
    *result = services.*field;
    return 0;
  });
}

size_t slot_index(HandleSlot slot) { return static_cast<size_t>(slot); }

// The index checks that a read and a write of the same array share; each traces its refusal.
bool known_net_data(size_t at, int entry) {
  if (at < kNetDataCount) return true;
  LWM2M_ERROR("NetData update fails: taskIndex %d netDataIndex %d", entry, static_cast<int>(at));
  return false;
}

bool known_technology(uint8_t technology, int entry) {
  if (technology < kEdrxTechnologies) return true;
  LWM2M_ERROR("NetEdrx update fails: taskIndex %d acc_tech %d", entry, technology);
  return false;
}

bool known_param(uint8_t param, const char* refusal) {
  if (param <= static_cast<uint8_t>(PsmParam::kPeriodicTimer)) return true;
  LWM2M_ERROR("%s", refusal);
  return false;
}

}  // namespace

ServiceHandle getTaskLwm2mHandle(KVAX_OS_TASK_HANDLE task, HandleSlot slot) {
  ServiceHandle handle = nullptr;
  with_services(__func__, task, [&](TaskServices& services, int index) {
    if (slot_index(slot) >= kHandleSlots) {
      LWM2M_ERROR("getTaskLwm2mHandle Fails to get for index %d. TaskIdx %d ",
                  static_cast<int>(slot), index);
      return kServiceFailed;
    }
    handle = services.handles[slot_index(slot)];
    return 0;
  });
  return handle;
}

int setTaskLwm2mHandle(KVAX_OS_TASK_HANDLE task, HandleSlot slot, ServiceHandle handle) {
  return with_services(__func__, task, [&](TaskServices& services, int index) {
    if (slot_index(slot) >= kHandleSlots) {
      LWM2M_ERROR("setTaskLwm2mHandle Fails to set for index %d. TaskIdx %d ",
                  static_cast<int>(slot), index);
      return kServiceFailed;
    }
    services.handles[slot_index(slot)] = handle;
    return 0;
  });
}

int getTaskLwm2mHandleData(KVAX_OS_TASK_HANDLE task, HandleSlot slot, uintptr_t* data) {
  if (!data || slot_index(slot) >= kHandleSlots) return kServiceFailed;
  return with_services(__func__, task, [&](TaskServices& services, int) {
    *data = services.handle_data[slot_index(slot)];
    return 0;
  });
}

int setTaskLwm2mHandleData(KVAX_OS_TASK_HANDLE task, HandleSlot slot, uintptr_t data) {
  if (slot_index(slot) >= kHandleSlots) return kServiceFailed;
  return with_services(__func__, task, [&](TaskServices& services, int) {
    services.handle_data[slot_index(slot)] = data;
    return 0;
  });
}

int getTaskLwm2mNetHandleData(KVAX_OS_TASK_HANDLE task, NetData index, int32_t* value) {
  if (!value) return kServiceFailed;
  return with_services(__func__, task, [&](TaskServices& services, int entry) {
    const auto at = static_cast<size_t>(index);
    if (!known_net_data(at, entry)) return kServiceFailed;
    *value = services.net_data[at];
    return 0;
  });
}

int setTaskLwm2mNetHandleData(KVAX_OS_TASK_HANDLE task, NetData index, int32_t value) {
  return with_services(__func__, task, [&](TaskServices& services, int entry) {
    const auto at = static_cast<size_t>(index);
    if (!known_net_data(at, entry)) return kServiceFailed;
    services.net_data[at] = value;
    return 0;
  });
}

int getTaskLwm2mNetHandleEdrx(KVAX_OS_TASK_HANDLE task, uint8_t technology, uint8_t* value,
                              uint8_t* mode) {
  if (!value || !mode) return kServiceFailed;
  return with_services(__func__, task, [&](TaskServices& services, int entry) {
    if (!known_technology(technology, entry)) return kServiceFailed;
    *value = services.edrx_value[technology];
    *mode = services.edrx_mode[technology];
    return 0;
  });
}

int setTaskLwm2mNetHandleEdrx(KVAX_OS_TASK_HANDLE task, uint8_t technology, uint8_t value,
                              uint8_t mode) {
  return with_services(__func__, task, [&](TaskServices& services, int entry) {
    if (!known_technology(technology, entry)) return kServiceFailed;
    services.edrx_value[technology] = value;
    // A mode is on or off; the value is kept whatever came with it.
    if (mode > 1) return kServiceFailed;
    services.edrx_mode[technology] = mode;
    return 0;
  });
}

int getTaskLwm2mNetHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t* result) {
  return read_result(__func__, task, &TaskServices::net_result, result);
}

int setTaskLwm2mNetHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t result) {
  return write_result(__func__, task, &TaskServices::net_result, result);
}

int getTaskLwm2mSmsHandleSca(KVAX_OS_TASK_HANDLE task, char* centre, size_t size) {
  return with_services(__func__, task, [&](TaskServices& services, int entry) {
    if (!centre || size <= services.sms_centre.size()) {
      LWM2M_ERROR("SMS sca update fails to get: taskIndex %d", entry);
      return kServiceFailed;
    }
    std::memcpy(centre, services.sms_centre.c_str(), services.sms_centre.size() + 1);
    return 0;
  });
}

int setTaskLwm2mSmsHandleSca(KVAX_OS_TASK_HANDLE task, std::string_view centre) {
  return with_services(__func__, task, [&](TaskServices& services, int entry) {
    if (centre.size() > kSmsCentreMax) {
      LWM2M_ERROR("SMS sca update fails to set: taskIndex %d", entry);
      return kServiceFailed;
    }
    services.sms_centre.assign(centre);
    return 0;
  });
}

int getTaskLwm2mSmsHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t* result) {
  return read_result(__func__, task, &TaskServices::sms_result, result);
}

int setTaskLwm2mSmsHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t result) {
  return write_result(__func__, task, &TaskServices::sms_result, result);
}

int getTaskLwm2mSysHandleOpMode(KVAX_OS_TASK_HANDLE task, uint16_t* mode) {
  return with_services(__func__, task, [&](TaskServices& services, int entry) {
    if (!mode) {
      LWM2M_ERROR("SYS operating mode update fails to get: taskIndex %d", entry);
      return kServiceFailed;
    }
    *mode = services.operating_mode;
    return 0;
  });
}

int setTaskLwm2mSysHandleOpMode(KVAX_OS_TASK_HANDLE task, uint16_t mode) {
  return with_services(__func__, task, [&](TaskServices& services, int entry) {
    if (mode > kMaxOperatingMode) {
      LWM2M_ERROR("SYS operating mode update fails to set: taskIndex %d", entry);
      return kServiceFailed;
    }
    services.operating_mode = mode;
    return 0;
  });
}

int getTaskLwm2mSysHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t* result) {
  return read_result(__func__, task, &TaskServices::sys_result, result);
}

int setTaskLwm2mSysHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t result) {
  return write_result(__func__, task, &TaskServices::sys_result, result);
}

int getTaskLwm2mPSMHandleConfParam(KVAX_OS_TASK_HANDLE task, uint8_t param, uint32_t* value) {
  if (!known_param(param, "getTaskLwm2mPSMHandleConfParam got invalid confParam")) {
    return kServiceRefused;
  }
  return with_services(__func__, task, [&](TaskServices& services, int entry) {
    if (!value) {
      LWM2M_ERROR("PSM conf param update fails to get: taskIndex %d", entry);
      return kServiceFailed;
    }
    *value = services.psm_params[param];
    return 0;
  });
}

int setTaskLwm2mPSMHandleConfParam(KVAX_OS_TASK_HANDLE task, uint8_t param, uint32_t value) {
  if (!known_param(param, "setTaskLwm2mPSMHandleConfParam got invalid confParam")) {
    return kServiceRefused;
  }
  if (param == static_cast<uint8_t>(PsmParam::kEnabled) && value > 1) {
    LWM2M_ERROR("setTaskLwm2mPSMHandleConfParam got invalid confParamValue");
    return kServiceFailed;
  }
  return with_services(__func__, task, [&](TaskServices& services, int) {
    services.psm_params[param] = value;
    return 0;
  });
}

int getTaskLwm2mPSMHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t* result) {
  return read_result(__func__, task, &TaskServices::psm_result, result);
}

int setTaskLwm2mPSMHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t result) {
  return write_result(__func__, task, &TaskServices::psm_result, result);
}

int setTaskLwm2mNvHandleData(KVAX_OS_TASK_HANDLE task, util::Bytes data) {
  return with_services(__func__, task, [&](TaskServices& services, int entry) {
    if (!services.nv_data.assign(data) && !data.empty()) {
      LWM2M_ERROR("NVData update fails: taskIndex %d ", entry);
      return kServiceFailed;
    }
    return 0;
  });
}

int getTaskLwm2mNvHandleData(KVAX_OS_TASK_HANDLE task, std::span<uint8_t> out) {
  return with_services(__func__, task, [&](TaskServices& services, int) {
    const size_t length = std::min(out.size(), services.nv_data.size());
    std::copy_n(services.nv_data.begin(), length, out.begin());
    return static_cast<int>(services.nv_data.size());
  });
}

int getTaskLwm2mNvHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t* result) {
  return read_result(__func__, task, &TaskServices::nv_result, result);
}

int setTaskLwm2mNvHandleLastResult(KVAX_OS_TASK_HANDLE task, int32_t result) {
  return write_result(__func__, task, &TaskServices::nv_result, result);
}

int setDestroyCB(KVAX_OS_TASK_HANDLE task, DestroyCallback callback) {
  return set_field(task, &Lwm2mTaskData::destroy_callback, callback, "setDestroyCB FAILS. ");
}

DestroyCallback destroy_callback(KVAX_OS_TASK_HANDLE task) {
  return field_of(task, &Lwm2mTaskData::destroy_callback, DestroyCallback{nullptr});
}

uint32_t polling_cycle() {
  const size_t index = task_entry();
  const AgentLock lock(myMtxAppConfig);
  if (index == kNoEntry || !lock) {
    LWM2M_ERROR("Error. Not able to retrieve current task polling cycle");
    return 0;
  }
  return entries[index].polling_cycle++;
}

int set_apn_updates(bool count) {
  const int result = with_entry(nullptr, -1, [&](Lwm2mTaskData& entry, size_t) {
    entry.apn_updates = count ? entry.apn_updates + 1 : 0;
    return 0;
  });
  if (result != 0) LWM2M_ERROR("Error. Not able to set apn updates. ");
  return result;
}

uint32_t apn_updates() { return field_of(nullptr, &Lwm2mTaskData::apn_updates, uint32_t{0}); }

bool is_agent_running(AgentId id) {
  LWM2M_DEBUG("Check if task %d is already running. ", static_cast<int>(id));
  const AgentLock lock(myMtxAppConfig);
  for (const auto& entry : entries) {
    if (entry.task && entry.agent_id == id && entry.current != Action::kNotAnAgent) {
      LWM2M_DEBUG("Found same with handle %p. ", static_cast<void*>(entry.task));
      return true;
    }
  }
  return false;
}

size_t running_agents() {
  const AgentLock lock(myMtxAppConfig);
  size_t count = 0;
  for (const auto& entry : entries) {
    if (entry.current == Action::kRunning && is_agent(entry.agent_id)) ++count;
  }
  return count;
}

Lwm2mAgentRecord* agent_record(KVAX_OS_TASK_HANDLE task) {
  const size_t index = task_entry(task);
  if (index == kNoEntry) {
    LWM2M_ERROR("Error. Not able to retrieve task data. ");
    return nullptr;
  }
  const AgentLock lock(myMtxAppConfig);
  if (!lock) return nullptr;
  const Lwm2mTaskData& entry = entries[index];
  return entry.record ? entry.record : find_agent_record(entry.agent_id);
}

Lwm2mAgentRecord* agent_record_of(AgentId id) {
  const AgentLock lock(myMtxAppConfig);
  return find_agent_record(id);
}

Lwm2mClientConfig* client_config() {
  Lwm2mAgentRecord* record = agent_record();
  if (!record) record = create_agent_record();
  if (!record) {
    LWM2M_ERROR("Error. Not able to find client configuration. ");
    return nullptr;
  }
  return record->config.get();
}

void release_agent_record() {
  LWM2M_DEBUG("Removing task data. ");
  with_entry(nullptr, 0, [](Lwm2mTaskData& entry, size_t) {
    if (entry.record) kvax::HeapDeleter{}(entry.record);
    entry = Lwm2mTaskData{};
    return 0;
  });
}

int set_working_path(std::string_view path) {
  if (path.size() > kWorkingPathMax) return -1;
  return with_record([&](Lwm2mAgentRecord& record) { record.working_path.assign(path); });
}

std::string_view working_path() {
  const Lwm2mAgentRecord* record = agent_record();
  if (!record) {
    LWM2M_ERROR("Error. Not able to find client coap configuration. ");
    return {};
  }
  return record->working_path;
}

int32_t listen_port() {
  return record_field(&Lwm2mAgentRecord::listen_port, kFirstListenPort,
                      "Error. Not able to find client coap configuration. ");
}

int set_client(Lwm2mClient* client) {
  return with_record([&](Lwm2mAgentRecord& record) { record.client = client; });
}

Lwm2mClient* client() {
  const Lwm2mAgentRecord* record = agent_record();
  if (!record || !record->client) {
    LWM2M_ERROR("Error. Not able to find client info. ");
    return nullptr;
  }
  return record->client;
}

size_t all_clients(std::span<Lwm2mClient*> out) {
  const AgentLock lock(myMtxAppConfig);
  size_t count = 0;
  for (const auto& entry : entries) {
    if (count == out.size()) break;
    const bool running = entry.current == Action::kRunning && is_agent(entry.agent_id);
    if (running && entry.record && entry.record->client) out[count++] = entry.record->client;
  }
  return count;
}

AgentId agent_of_client(const Lwm2mClient* client) {
  if (!client) return AgentId::kCommon;
  const AgentLock lock(myMtxAppConfig);
  for (const auto& entry : entries) {
    if (entry.record && entry.record->client == client && is_agent(entry.agent_id)) {
      return entry.agent_id;
    }
  }
  return AgentId::kCommon;
}

uint8_t command_availability() {
  return record_field(&Lwm2mAgentRecord::command_availability, uint8_t{0},
                      "Error. Not able to retrieve the SM command availability");
}

int set_command_availability(uint8_t available) {
  return set_record_field(&Lwm2mAgentRecord::command_availability, available,
                          "Error. Not able to set the SM command availability");
}

int set_required_information(uint8_t information) {
  return set_record_field(&Lwm2mAgentRecord::required_information, information,
                          "Error. Not able to find task details");
}

namespace {
// Under myMtxAppConfig, as the rest of the table.
bool urc_output_on = false;
}  // namespace

void set_urc_output(bool on) {
  const AgentLock lock(myMtxAppConfig);
  urc_output_on = on;
}

bool urc_output() {
  const AgentLock lock(myMtxAppConfig);
  return urc_output_on;
}

}  // namespace lwm2m::agent
