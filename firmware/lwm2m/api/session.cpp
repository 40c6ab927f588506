#include "lwm2m/api/session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "kvax/fs/file.h"
#include "kvax/os/heap.h"
#include "lwm2m/agent/agent_settings.h"
#include "lwm2m/agent/primitives.h"
#include "lwm2m/agent/start.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/api/api.h"
#include "lwm2m/api/status_text.h"
#include "lwm2m/client/client.h"
#include "lwm2m/common/log.h"
#include "lwm2m/objects/host_access.h"
#include "lwm2m/xml/dynamic_object.h"
#include "lwm2m/xml/store.h"

namespace lwm2m::api {
namespace {

using agent::AgentState;
using agent::DataRequest;
using agent::PrimitiveCode;
using agent::PrimitivePayload;

constexpr uint8_t kOk = KVAX_LWM2M_RESULT_OK;
constexpr uint8_t kFailed = KVAX_LWM2M_RESULT_FAILED;
constexpr uint8_t kNotAllowed = KVAX_LWM2M_RESULT_NOT_ALLOWED;
constexpr uint8_t kNoRoom = KVAX_LWM2M_RESULT_NO_ROOM;
constexpr uint8_t kBadPath = KVAX_LWM2M_RESULT_BAD_PATH;

// SET and GET name a resource at least.
constexpr uint8_t kStoreLevelsMin = 3;
// The store set of the maker's agent, whose items the host reaches after the common ones.
constexpr auto kMakerStore = static_cast<uint8_t>(AgentId::kVlq);
constexpr size_t kEnableFlagTextMax = 16;
constexpr const char* kStatusSuffixes[] = {"XXXXX0", "XXXXX1"};
constexpr size_t kStatusTextMax = 300;
// Room that the given text leaves for the flag's suffix and the terminator.
constexpr size_t kStatusSuffixRoom = 8;
// An executed resource is reported with all four levels of its path.
constexpr uint8_t kPathLevels = 4;

template <typename T>
const T* payload_as(const PrimitivePayload& payload) {
  return std::get_if<T>(&payload);
}

uint8_t state_number(AgentState state) { return static_cast<uint8_t>(state); }

// The path of an answer, with resource instance 0 for a path of three levels.
KVAX_LWM2M_PATH_EVENT path_event(uint8_t result, const DataRequest& request) {
  const auto id = [](int32_t value) { return static_cast<uint16_t>(value == kNoId ? 0 : value); };
  return {.result = result,
          .levels = request.levels,
          .object = id(request.path.object),
          .instance = id(request.path.instance),
          .resource = id(request.path.resource),
          .resource_instance = id(request.path.resource_instance)};
}

// LWM2MW_TEST_ACTIVE of the agent's configuration opens the closed objects to hosts.
bool open_for_tests() {
  return agent::config_setting(agent::ConfigSetting::kLwm2mwTestActive) != 0;
}

bool in_store_states(AgentState state) {
  return state == AgentState::kAckWait || state == AgentState::kActive ||
         state == AgentState::kIdle;
}

// Numbers go out in the width that the caller's buffer has; other values as they are.
std::optional<size_t> copy_value(const Value& value, ResourceType type, uint8_t* out,
                                 uint32_t size) {
  const auto put = [&](const auto number) -> std::optional<size_t> {
    std::memcpy(out, &number, sizeof number);
    return sizeof number;
  };
  const bool integral = type == ResourceType::kInteger || type == ResourceType::kTime ||
                        type == ResourceType::kBoolean;
  if (integral && value.view().integer()) {
    const int64_t number = *value.view().integer();
    if (size == sizeof(int32_t)) return put(static_cast<int32_t>(number));
    if (size >= sizeof(int64_t)) return put(number);
  }
  if (type == ResourceType::kFloat && value.view().real()) {
    const double number = *value.view().real();
    if (size == sizeof(float)) return put(static_cast<float>(number));
    if (size >= sizeof(double)) return put(number);
  }
  if (value.empty() || value.size() > size) return std::nullopt;
  std::memcpy(out, value.bytes().data(), value.size());
  return value.size();
}

// ENABLE_READ answers with the machine's settings and the state's text.
KVAX_LWM2M_ENABLE_EVENT enable_read_event(const agent::Lwm2mStateMachine& machine, uint8_t result) {
  KVAX_LWM2M_ENABLE_EVENT event{.result = result,
                                .state = state_number(machine.state()),
                                .mode = machine.ack_mode(),
                                .apn_class = machine.apn_class(),
                                .guard_request_seconds = machine.guard_request_seconds(),
                                .guard_release_seconds = machine.guard_release_seconds()};
  const std::string_view text = agent::varlo_lwm2m_state_machine_state_text(machine.state());
  text.copy(event.state_text, std::min(text.size(), sizeof event.state_text - 1));
  return event;
}

// A taken ENABLE is kept in the flag file, so that the next start enables the agent the same way.
void keep_enable_flag(const agent::Lwm2mStateMachine& machine) {
  char flag[kEnableFlagTextMax];
  std::snprintf(flag, sizeof flag, "%d,%d,%d,%d", machine.apn_class(), machine.ack_mode(),
                machine.guard_request_seconds(), machine.guard_release_seconds());
  if (!kvax::fs::write_file(agent::kEnableFlagFile, std::string_view(flag))) {
    LWM2M_ERROR("%s not written", agent::kEnableFlagFile);
  }
}

// The objects of a LIST answer. Slots that no entry fills keep object 0, which ends the list for
// its reader.
void list_objects(std::span<const Path> paths, std::span<KVAX_LWM2M_MONITORED> list) {
  for (size_t index = 0; index < list.size() && index < paths.size(); ++index) {
    list[index].object = static_cast<uint16_t>(paths[index].object);
  }
}

}  // namespace

AgentSession& agent_session() {
  static AgentSession sink;
  return sink;
}

AgentSession::Slot* AgentSession::slot_of(AgentId agent) {
  const auto index = static_cast<size_t>(agent);
  return index < slots_.size() ? &slots_[index] : nullptr;
}

void AgentSession::started(AgentId agent, const agent::Lwm2mStateMachine& machine) {
  if (Slot* slot = slot_of(agent)) *slot = Slot{.machine = &machine};
}

void AgentSession::stopped(AgentId agent) {
  if (Slot* slot = slot_of(agent)) *slot = Slot{};
}

void AgentSession::status(AgentId, const char* text, std::optional<uint16_t> server, bool force) {
  Lwm2mClient* own = agent::client();
  if (server && own) {
    send_server_status(*own, text, *server, force);
  } else if (!server) {
    send_agent_status(text, force);
  }
}

void AgentSession::respond(AgentId agent, PrimitiveCode request, const PrimitivePayload& payload,
                           uint8_t result) {
  Slot* slot = slot_of(agent);
  if (!slot || !slot->machine) {
    LWM2M_ERROR("%s@%d: no state machine for agent %d", __func__, __LINE__,
                static_cast<int>(agent));
    const auto* data = payload_as<DataRequest>(payload);
    if (data && carries_copy(request)) kvax_os_free(data->data);
    return;
  }
  Turn turn{.id = agent, .slot = *slot, .machine = *slot->machine, .client = agent::client()};
  const agent::Requester requester = agent::requester_of(payload);
  const uint8_t state = state_number(turn.machine.state());
  switch (request) {
    case PrimitiveCode::kEnableReq:
    case PrimitiveCode::kEnableReadReq: {
      if (!payload_as<agent::EnableRequest>(payload)) break;
      KVAX_LWM2M_ENABLE_EVENT event{.result = result, .state = state};
      if (request == PrimitiveCode::kEnableReadReq) {
        event = enable_read_event(turn.machine, result);
      } else if (result == kOk) {
        keep_enable_flag(turn.machine);
      }
      return deliver_event(requester, KVAX_LWM2M_EVENT_ENABLE, event);
    }
    case PrimitiveCode::kDisableReq:
    case PrimitiveCode::kAckReq: {
      if (std::holds_alternative<std::monostate>(payload)) break;
      if (request == PrimitiveCode::kDisableReq && result == kOk) {
        kvax_fs_remove(agent::kEnableFlagFile);
      }
      KVAX_LWM2M_STATE_EVENT event{.result = result, .state = state};
      return deliver_event(
          requester,
          request == PrimitiveCode::kDisableReq ? KVAX_LWM2M_EVENT_DISABLE : KVAX_LWM2M_EVENT_ACK,
          event);
    }
    case PrimitiveCode::kGetStatReq: {
      if (!payload_as<agent::HandleRequest>(payload)) break;
      KVAX_LWM2M_STAT_EVENT event{
          .result = result,
          .state = state,
          .client_state = static_cast<uint8_t>(turn.machine.client_state())};
      return deliver_event(requester, KVAX_LWM2M_EVENT_GET_STAT, event);
    }
    default:
      if (const auto* data = payload_as<DataRequest>(payload)) {
        answer_data(turn, request, *data, result);
        if (carries_copy(request)) kvax_os_free(data->data);
        return;
      }
      break;
  }
  LWM2M_ERROR("%s@%d: invalid parameters", __func__, __LINE__);
}

// The machine has taken the request (0) or refused it (4); each request has its own rule on top.
void AgentSession::answer_data(Turn& turn, PrimitiveCode request, const DataRequest& data,
                               uint8_t result) {
  const bool open = result == kOk && session_open(turn);
  const agent::Requester requester = data.requester;
  switch (request) {
    case PrimitiveCode::kReadReq: {
      KVAX_LWM2M_READ_EVENT event{.data = data.data, .size = data.size};
      const uint8_t outcome = open ? read(turn, data, event.type, event.size) : kNotAllowed;
      event.path = path_event(outcome, data);
      return deliver_event(requester, KVAX_LWM2M_EVENT_READ, event);
    }
    case PrimitiveCode::kWriteReq: {
      KVAX_LWM2M_WRITE_EVENT event{.path = path_event(open ? write(turn, data) : kNotAllowed, data),
                                   .data = data.data,
                                   .size = static_cast<uint16_t>(data.size)};
      return deliver_event(requester, KVAX_LWM2M_EVENT_WRITE, event);
    }
    case PrimitiveCode::kExecReq: {
      KVAX_LWM2M_EXEC_EVENT event = path_event(open ? execute(turn, data) : kNotAllowed, data);
      return deliver_event(requester, KVAX_LWM2M_EVENT_EXEC, event);
    }
    case PrimitiveCode::kStsReq: {
      KVAX_LWM2M_STS_EVENT event{.result = open ? write_status(turn, data) : kNotAllowed,
                                 .data = data.data,
                                 .size = static_cast<uint16_t>(data.size),
                                 .flag = data.sts_flag};
      return deliver_event(requester, KVAX_LWM2M_EVENT_STS, event);
    }
    case PrimitiveCode::kSetReq: {
      KVAX_LWM2M_SET_EVENT event{.result = result == kOk ? set(turn, data) : kNotAllowed,
                                 .data = data.data,
                                 .size = static_cast<uint16_t>(data.size)};
      return deliver_event(requester, KVAX_LWM2M_EVENT_SET, event);
    }
    case PrimitiveCode::kGetReq: {
      uint32_t size = 0;
      const uint8_t outcome = result == kOk ? get(turn, data, size) : kNotAllowed;
      KVAX_LWM2M_GET_EVENT event{.path = path_event(outcome, data),
                                 .data = data.data,
                                 .size = static_cast<uint16_t>(size)};
      return deliver_event(requester, KVAX_LWM2M_EVENT_GET, event);
    }
    case PrimitiveCode::kMonReq:
      return answer_monitoring(turn, data, result);
    case PrimitiveCode::kNewInstReq: {
      KVAX_LWM2M_NEW_INST_EVENT event{.result =
                                          result == kOk ? new_instance(turn, data) : kNotAllowed};
      return deliver_event(requester, KVAX_LWM2M_EVENT_NEW_INST, event);
    }
    default:
      LWM2M_ERROR("%s@%d: invalid parameters", __func__, __LINE__);
  }
}

// A LIST answer carries the monitored objects; any other only its outcome and mode.
void AgentSession::answer_monitoring(Turn& turn, const DataRequest& request, uint8_t result) {
  std::array<Path, agent::kMonitoredMax> paths;
  paths.fill(Path{0, 0, 0, 0});
  uint8_t mode = request.size > 0 ? request.data[0] : 0;
  const uint8_t outcome = result == kOk ? monitoring(turn, request, mode, paths) : kNotAllowed;
  const bool listed = outcome == kOk && mode == KVAX_LWM2M_MON_LIST;
  KVAX_LWM2M_MONITORED list[agent::kMonitoredMax]{};
  if (listed) list_objects(paths, list);
  KVAX_LWM2M_MON_EVENT event{.result = outcome, .mode = mode, .list = listed ? list : nullptr};
  deliver_event(request.requester, KVAX_LWM2M_EVENT_MON, event);
}

// READ, WRITE, EXEC and STS reach the client in every state but NONE.
bool AgentSession::session_open(const Turn& turn) {
  return turn.client && turn.machine.state() != AgentState::kNone;
}

// Hosts reach the tree through the object interface, which keeps the closed objects closed.
uint8_t AgentSession::read(Turn& turn, const DataRequest& request, uint8_t& type, uint32_t& size) {
  Value value;
  ResourceType resource_type = ResourceType::kInvalid;
  if (objects::varlo_lwm2m_read(turn.client, request.path, value, &resource_type,
                                open_for_tests()) != objects::ReadResult::kDone) {
    return kFailed;
  }
  if (value.empty() || value.size() > request.size) return kNoRoom;
  std::memcpy(request.data, value.bytes().data(), value.size());
  type = static_cast<uint8_t>(resource_type);
  size = static_cast<uint32_t>(value.size());
  return kOk;
}

uint8_t AgentSession::write(Turn& turn, const DataRequest& request) {
  const ValueView value(util::Bytes(request.data, request.size));
  return objects::varlo_lwm2m_write(turn.client, request.path, value, false, nullptr,
                                    open_for_tests()) == objects::WriteResult::kDone
             ? kOk
             : kFailed;
}

uint8_t AgentSession::execute(Turn& turn, const DataRequest& request) {
  return objects::varlo_lwm2m_exec(turn.client, request.path, open_for_tests()) ==
                 objects::ExecuteResult::kDone
             ? kOk
             : kFailed;
}

// The status file takes the text with its flag: a forced write of the Security object.
uint8_t AgentSession::write_status(Turn& turn, const DataRequest& request) {
  char text[kStatusTextMax];
  const std::string_view given(reinterpret_cast<const char*>(request.data),
                               std::min<size_t>(request.size, sizeof text - kStatusSuffixRoom));
  const int length = std::snprintf(text, sizeof text, "%.*s%s", static_cast<int>(given.size()),
                                   given.data(), kStatusSuffixes[request.sts_flag == 1 ? 1 : 0]);
  const std::string_view status(text, static_cast<size_t>(length));
  constexpr Path kStatusPath = {kSecurityObject, 0, 0, 0};
  return objects::varlo_lwm2m_write(turn.client, kStatusPath, ValueView(status), true) ==
                 objects::WriteResult::kDone
             ? kOk
             : kFailed;
}

// SET and GET reach the custom value store only: its common set, then the maker agent's.
uint8_t AgentSession::set(Turn& turn, const DataRequest& request) {
  if (request.levels < kStoreLevelsMin) return kBadPath;
  if (!in_store_states(turn.machine.state())) return kNotAllowed;
  const ValueView value(util::Bytes(request.data, request.size));
  return xml::varlo_lwm2m_set_custom(request.path, value) == xml::kCustomDone ? kOk : kNotAllowed;
}

uint8_t AgentSession::get(Turn& turn, const DataRequest& request, uint32_t& size) {
  if (!in_store_states(turn.machine.state())) return kNotAllowed;
  if (request.levels < kStoreLevelsMin) return kBadPath;
  Value value;
  const int found = xml::varlo_lwm2m_get_custom(request.path, value);
  // A path that names nothing the store or the agent's client knows is a bad one.
  if (found == xml::kCustomNoItem &&
      (!turn.client || Lwm2mClient_CheckPath(*turn.client, request.path.up_to(Level::kResource)) !=
                           Result::kSuccess)) {
    return kBadPath;
  }
  if (found != xml::kCustomDone && found != xml::kCustomDefaultGiven) return kNotAllowed;
  if (!request.data) {
    LWM2M_ERROR("%s@%d: invalid input buffer", __func__, __LINE__);
    return kNotAllowed;
  }
  if (value.empty()) return kOk;
  const ResourceType type = xml::custom_type(kMakerStore, request.path);
  const auto copied = copy_value(value, type, request.data, request.size);
  if (!copied) return kNotAllowed;
  size = static_cast<uint32_t>(*copied);
  return kOk;
}

// Up to six objects are watched; a change of one of their values becomes a MONITOR event.
uint8_t AgentSession::monitoring(Turn& turn, const DataRequest& request, uint8_t& mode,
                                 std::span<Path, agent::kMonitoredMax> list) {
  if (!in_store_states(turn.machine.state())) return kNotAllowed;
  constexpr uint32_t kMonitorPayload = 2;
  if (request.size != kMonitorPayload) {
    LWM2M_ERROR("payload size does not match: found (%d) and expected (%d)",
                static_cast<int>(request.size), static_cast<int>(kMonitorPayload));
    return kNotAllowed;
  }
  mode = request.data[0];
  const uint8_t action = request.data[1];
  LWM2M_DEBUG("lAction (%d), lMode (%d)", action, mode);
  switch (mode) {
    case KVAX_LWM2M_MON_CHANGE:
      if (agent::setActivatedMonStatus(Path{request.path.object, 0, 0, 0}, action) != 0) {
        LWM2M_ERROR("%s@%d: varlo_lwm2m_monitor failed!", __func__, __LINE__);
        return kNotAllowed;
      }
      return kOk;
    case KVAX_LWM2M_MON_LIST:
      return agent::varlo_lwm2m_get_monitor_list(list) == 0 ? kOk : kNotAllowed;
    default:
      LWM2M_ERROR("%s@%d: Not valid Mode value", __func__, __LINE__);
      return kNotAllowed;
  }
}

// Only objects that descriptions define take new instances from a host.
uint8_t AgentSession::new_instance(Turn& turn, const DataRequest& request) {
  if (!turn.client || !in_store_states(turn.machine.state()) || request.size != sizeof(uint16_t)) {
    return kNotAllowed;
  }
  uint16_t wanted_agent = 0;
  std::memcpy(&wanted_agent, request.data, sizeof wanted_agent);
  if (wanted_agent != static_cast<uint16_t>(turn.id)) {
    LWM2M_ERROR("%s@%d: mismatch between current agent and required agent", __func__, __LINE__);
    return kNotAllowed;
  }
  if (xml::varlo_dynamic_instance_create(turn.client, request.path.object, request.path.instance) !=
      0) {
    LWM2M_ERROR("%s@%d: varlo_lwm2m_create_instance failed!", __func__, __LINE__);
    return kNotAllowed;
  }
  return kOk;
}

void AgentSession::client_disabled(AgentId) { send_agent_status("CLIENT_DISABLED"); }

void AgentSession::ring(AgentId, agent::RingType type, uint8_t apn_class) {
  KVAX_LWM2M_RING_EVENT event{.type = static_cast<uint8_t>(type), .apn_class = apn_class};
  deliver_event(nullptr, KVAX_LWM2M_EVENT_RING, event);
}

void AgentSession::end_session(AgentId agent) {
  const Slot* slot = slot_of(agent);
  const AgentState current = slot && slot->machine ? slot->machine->state() : AgentState::kNone;
  KVAX_LWM2M_STATE_EVENT event{.result = 0, .state = state_number(current)};
  deliver_event(nullptr, KVAX_LWM2M_EVENT_END_SESSION, event);
}

void AgentSession::info(AgentId, const agent::InformationRecord& record) {
  const auto id = [](int32_t value) { return static_cast<uint16_t>(value == kNoId ? 0 : value); };
  const uint32_t value = record.value;
  const KVAX_LWM2M_PATH path{.levels = kPathLevels,
                             .object = id(record.path.object),
                             .instance = id(record.path.instance),
                             .resource = id(record.path.resource),
                             .resource_instance = id(record.path.resource_instance)};
  const bool is_path = record.type == KVAX_LWM2M_INFO_EXEC;
  KVAX_LWM2M_INFO_EVENT event{
      .type = record.type,
      .data = is_path ? static_cast<const void*>(&path) : static_cast<const void*>(&value),
      .length = is_path ? static_cast<uint32_t>(sizeof path) : static_cast<uint32_t>(sizeof value)};
  deliver_event(nullptr, KVAX_LWM2M_EVENT_INFO, event);
}

void AgentSession::server_status(AgentId, uint8_t status, uint16_t short_server_id) {
  KVAX_LWM2M_SERVER_STATUS_EVENT event{.status = status, .short_server_id = short_server_id};
  deliver_event(nullptr, KVAX_LWM2M_EVENT_SERVER_STATUS, event);
}

void AgentSession::monitor(AgentId, const Path& path) {
  const auto id = [](int32_t value) { return static_cast<uint16_t>(value == kNoId ? 0 : value); };
  KVAX_LWM2M_MONITOR_EVENT event{.object = id(path.object),
                                 .instance = id(path.instance),
                                 .resource = id(path.resource),
                                 .resource_instance = id(path.resource_instance)};
  deliver_event(nullptr, KVAX_LWM2M_EVENT_MONITOR, event);
}

}  // namespace lwm2m::api
