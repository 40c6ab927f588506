// The calls of the LWM2M API. None of them waits: a request becomes a primitive on the agent's
// queue, and the agent answers it later through the handle's callback.
#include "kvax/lwm2m.h"

#include <cstring>

#include "kvax/list/handle_table.h"
#include "kvax/os/heap.h"
#include "lwm2m/agent/primitives.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/api/api.h"
#include "lwm2m/common/log.h"

namespace lwm2m::api {
namespace {

using agent::PrimitiveCode;

// `KvaxLwm2mHandle`: what kvax_lwm2m_init() hands out.
struct KvaxLwm2mHandle {
  KVAX_IND_CALLBACK callback = nullptr;
  uint8_t agent = KVAX_LWM2M_AGENT_MAKER;  // Whose queue takes the requests.
  void* context = nullptr;
};

constinit kvax::HandleTable<KvaxLwm2mHandle> handles;

constexpr uint8_t kLevelsMax = 4;
constexpr uint8_t kEnableSettings = 0;
constexpr uint8_t kEnableRead = 1;

// The agent numbers of the handles are those of the agents' identifiers.
AgentId agent_of(const KvaxLwm2mHandle& handle) { return static_cast<AgentId>(handle.agent); }

// A task that is no agent's speaks to the maker's agent, whose availability covers every request.
bool available(const char* request) {
  LWM2M_DEBUG("%s@%d: entering", request, __LINE__);
  if (agent::task_agent_id() == AgentId::kUndefined ||
      agent::current_action() == Action::kNotAnAgent) {
    agent::set_task_agent_id(nullptr, AgentId::kVlq);
  }
  return agent::command_availability() != 0;
}

// The handle's record, when the request may go to its agent now. `result` is the answer otherwise.
kvax::HandleTable<KvaxLwm2mHandle>::Use requesting(KVAX_LWM2M_HANDLE handle, const char* request,
                                                   int& result) {
  auto record = handle ? handles.find(handle) : kvax::HandleTable<KvaxLwm2mHandle>::Use();
  if (!record) {
    result = KVAX_BAD_ARGUMENT;
    return {};
  }
  if (!available(request)) {
    result = KVAX_LWM2M_NOT_AVAILABLE;
    return {};
  }
  if (!agent::primitive_queue_ready(agent_of(*record))) {
    result = KVAX_FAILURE;
    return {};
  }
  return record;
}

int queued(bool sent) { return sent ? KVAX_SUCCESS : KVAX_FAILURE; }

bool send(const KvaxLwm2mHandle& record, PrimitiveCode code,
          const agent::PrimitivePayload& payload) {
  return agent::send_primitive(agent_of(record), code, payload) == 0;
}

// ENABLE and DISABLE keep further requests off until the agent has carried them out.
int send_switch(const KvaxLwm2mHandle& record, PrimitiveCode code,
                const agent::PrimitivePayload& payload) {
  agent::set_command_availability(0);
  if (send(record, code, payload)) return KVAX_SUCCESS;
  agent::set_command_availability(1);
  return KVAX_FAILURE;
}

agent::Requester requester_of(KVAX_LWM2M_HANDLE handle) { return handle; }

std::optional<Path> path_of(const KVAX_LWM2M_PATH* path) {
  if (!path || path->levels == 0 || path->levels > kLevelsMax) return std::nullopt;
  const int32_t ids[kLevelsMax] = {path->object, path->instance, path->resource,
                                   path->resource_instance};
  Path result;
  int32_t* fields[kLevelsMax] = {&result.object, &result.instance, &result.resource,
                                 &result.resource_instance};
  for (uint8_t level = 0; level < path->levels; ++level) *fields[level] = ids[level];
  return result;
}

// The data of a request that the agent frees; null when memory is short.
uint8_t* heap_copy(const void* data, size_t size) {
  auto* copy = static_cast<uint8_t*>(kvax_os_malloc(size));
  if (copy) std::memcpy(copy, data, size);
  return copy;
}

constexpr const char* kRequestNames[] = {"READ", "WRITE", "EXEC", "STS",
                                         "SET",  "GET",   "MON",  "NWIST"};

const char* short_name(PrimitiveCode code) {
  const auto index = static_cast<size_t>(code) - static_cast<size_t>(PrimitiveCode::kReadReq);
  return index < std::size(kRequestNames) ? kRequestNames[index] : "?";
}

// The requests on paths. A copy that cannot be queued goes back to the heap here.
int send_data(KVAX_LWM2M_HANDLE handle, PrimitiveCode code, const KVAX_LWM2M_PATH* path,
              uint8_t* data, uint32_t size, uint8_t sts_flag = 0) {
  int result = KVAX_FAILURE;
  const auto record = requesting(handle, short_name(code), result);
  if (!record) {
    if (carries_copy(code)) kvax_os_free(data);
    return result;
  }
  const agent::DataRequest request{.requester = requester_of(handle),
                                   .levels = path ? path->levels : uint8_t{0},
                                   .path = path_of(path).value_or(Path{0, 0, 0, 0}),
                                   .data = data,
                                   .size = size,
                                   .sts_flag = sts_flag};
  LWM2M_INFO("KVAX %s for agent #%d: %d bytes to /%d/%d/%d/%d (%d)", short_name(code),
             record->agent, static_cast<int>(size), request.path.object, request.path.instance,
             request.path.resource, request.path.resource_instance, request.levels);
  if (send(*record, code, request)) return KVAX_SUCCESS;
  if (carries_copy(code)) kvax_os_free(data);
  return KVAX_FAILURE;
}

// Copies the caller's data for a request whose path is valid; -1 for a bad argument.
int send_copy(KVAX_LWM2M_HANDLE handle, PrimitiveCode code, const KVAX_LWM2M_PATH* path,
              const void* data, uint32_t size) {
  if (!handle || !path_of(path) || !data || size == 0) return KVAX_BAD_ARGUMENT;
  uint8_t* copy = heap_copy(data, size);
  if (!copy) {
    if (code == PrimitiveCode::kMonReq) {
      LWM2M_ERROR("%s@%d: not enough heap", __func__, __LINE__);
    } else {
      LWM2M_ERROR("Error: not enough memory in heap for data management");
    }
    return KVAX_FAILURE;
  }
  return send_data(handle, code, path, copy, size);
}

}  // namespace

void deliver_event(agent::Requester requester, KVAX_LWM2M_EVENT_E event, void* record,
                   size_t size) {
  const auto event_size = static_cast<uint32_t>(size);
  if (requester) {
    const auto locked = handles.locked();
    const auto handle = handles.find(requester);
    if (handle && handle->callback) {
      handle->callback(requester, event, event_size, record, handle->context);
    }
    return;
  }
  LWM2M_DEBUG("LWM2M Async Event: %d. Forward to %d handles", static_cast<int>(event),
              static_cast<int>(handles.size()));
  for (KvaxLwm2mHandle& handle : handles.locked()) {
    if (handle.callback) handle.callback(&handle, event, event_size, record, handle.context);
  }
}

}  // namespace lwm2m::api

using namespace lwm2m;
using namespace lwm2m::api;

KVAX_RESULT_E kvax_lwm2m_init(KVAX_LWM2M_HANDLE* handle, KVAX_IND_CALLBACK callback,
                              void* context) {
  if (!handle || !callback) return KVAX_BAD_ARGUMENT;
  *handle = handles.emplace(KvaxLwm2mHandle{.callback = callback, .context = context});
  LWM2M_DEBUG("%s@%d: plClient is %lX", __func__, __LINE__,
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(*handle)));
  return *handle ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_lwm2m_deinit(KVAX_LWM2M_HANDLE handle) {
  if (!handle) return KVAX_BAD_ARGUMENT;
  return handles.remove(handle) ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_lwm2m_change_agent_id(KVAX_LWM2M_HANDLE handle, uint8_t agent) {
  const auto record = handle ? handles.find(handle) : kvax::HandleTable<KvaxLwm2mHandle>::Use();
  if (!record) return KVAX_BAD_ARGUMENT;
  record->agent = agent;
  return KVAX_SUCCESS;
}

int kvax_lwm2m_enable(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_ENABLE_PARAMS* params) {
  if (!params || (params->read != kEnableSettings && params->read != kEnableRead)) {
    return KVAX_BAD_ARGUMENT;
  }
  int result = KVAX_FAILURE;
  const auto record = requesting(handle, __func__, result);
  if (!record) return result;
  const agent::EnableRequest request{.mode = params->mode,
                                     .apn_class = params->apn_class,
                                     .guard_request_seconds = params->guard_request_seconds,
                                     .guard_release_seconds = params->guard_release_seconds,
                                     .requester = requester_of(handle)};
  if (params->read == kEnableRead) {
    LWM2M_INFO("KVAX ENABLE READ cmd for agent #%d", record->agent);
    return queued(send(*record, PrimitiveCode::kEnableReadReq, request));
  }
  LWM2M_INFO(
      "KVAX ENABLE for agent #%d: apnclass=%d guardRequestEventSecs=%d "
      "guardReleaseEventSecs=%d mode=%d",
      record->agent, params->apn_class, params->guard_request_seconds,
      params->guard_release_seconds, params->mode);
  return send_switch(*record, PrimitiveCode::kEnableReq, request);
}

int kvax_lwm2m_disable(KVAX_LWM2M_HANDLE handle) {
  int result = KVAX_FAILURE;
  const auto record = requesting(handle, __func__, result);
  if (!record) return result;
  LWM2M_INFO("KVAX DISABLE for agent #%d", record->agent);
  return send_switch(*record, PrimitiveCode::kDisableReq,
                     agent::HandleRequest{requester_of(handle), record->agent});
}

int kvax_lwm2m_ack(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_ACK_PARAMS* params) {
  if (!params) return KVAX_BAD_ARGUMENT;
  int result = KVAX_FAILURE;
  const auto record = requesting(handle, __func__, result);
  if (!record) return result;
  LWM2M_INFO("KVAX ACK for agent #%d: action=%d", record->agent, params->action);
  LWM2M_DEBUG("KVAX ACK: %p %08X", handle, static_cast<unsigned>(params->action));
  return queued(send(*record, PrimitiveCode::kAckReq,
                     agent::AckRequest{params->action, requester_of(handle)}));
}

int kvax_lwm2m_get_stat(KVAX_LWM2M_HANDLE handle) {
  int result = KVAX_FAILURE;
  const auto record = requesting(handle, __func__, result);
  if (!record) return result;
  LWM2M_INFO("KVAX GET STAT (%d)", record->agent);
  return queued(send(*record, PrimitiveCode::kGetStatReq,
                     agent::HandleRequest{requester_of(handle), record->agent}));
}

int kvax_lwm2m_read(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path, void* buffer,
                    uint32_t size) {
  if (!handle || !path_of(path) || !buffer || size == 0) return KVAX_BAD_ARGUMENT;
  return send_data(handle, PrimitiveCode::kReadReq, path, static_cast<uint8_t*>(buffer), size);
}

int kvax_lwm2m_write(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path, const void* data,
                     uint32_t size) {
  return send_copy(handle, PrimitiveCode::kWriteReq, path, data, size);
}

int kvax_lwm2m_exec(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path) {
  if (!handle || !path_of(path)) return KVAX_BAD_ARGUMENT;
  return send_data(handle, PrimitiveCode::kExecReq, path, nullptr, 0);
}

int kvax_lwm2m_set(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path, const void* data,
                   uint32_t size) {
  return send_copy(handle, PrimitiveCode::kSetReq, path, data, size);
}

// The path goes as it is: the agent answers a path of too few levels itself.
int kvax_lwm2m_get(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path, void* buffer,
                   uint32_t size) {
  if (!handle || !path_of(path) || !buffer || size == 0) return KVAX_BAD_ARGUMENT;
  return send_data(handle, PrimitiveCode::kGetReq, path, static_cast<uint8_t*>(buffer), size);
}

int kvax_lwm2m_sts(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_STATUS_REQUEST* request) {
  if (!handle || !request || request->valid == 0 || !request->data || request->size == 0) {
    return KVAX_BAD_ARGUMENT;
  }
  return send_data(handle, PrimitiveCode::kStsReq, nullptr, static_cast<uint8_t*>(request->data),
                   request->size, request->flag);
}

int kvax_lwm2m_mon(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path,
                   const KVAX_LWM2M_MON_PARAMS* params) {
  if (!params) return KVAX_BAD_ARGUMENT;
  const uint8_t bytes[] = {params->mode, params->action};
  return send_copy(handle, PrimitiveCode::kMonReq, path, bytes, sizeof bytes);
}

int kvax_lwm2m_newinst(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path, uint16_t agent) {
  return send_copy(handle, PrimitiveCode::kNewInstReq, path, &agent, sizeof agent);
}
