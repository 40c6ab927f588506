#include "lwm2m/agent/state_machine.h"

#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

constexpr uint8_t kTaken = 0;
constexpr uint8_t kNotNow = 4;
constexpr int64_t kMsPerSecond = 1000;

// The status value that the host sees for each server event it hears of.
struct StatusRow {
  ServerEvent event;
  uint8_t status;
};
constexpr StatusRow kServerStatuses[] = {
    {ServerEvent::kBootstrapping, 1}, {ServerEvent::kBootstrapped, 2},
    {ServerEvent::kRegistering, 3},   {ServerEvent::kRegistered, 4},
    {ServerEvent::kDeregistered, 0},  {ServerEvent::kSuspended, 6},
};

constexpr std::string_view kStateNames[] = {"NONE", "DISABLED",   "ACK_WAIT",     "ACTIVE",
                                            "IDLE", "DEREG_WAIT", "DEREGISTERING"};
constexpr std::string_view kClientStateNames[] = {"DISABLED",    "BOOTSTRAPPING", "BOOTSTRAPPED",
                                                  "REGISTERING", "REGISTERED",    "DEREGISTERING",
                                                  "SUSPENDED"};
constexpr std::string_view kServerEventNames[] = {
    "NONE",          "BOOTSTRAPPING", "BOOTSTRAPPED", "REGISTERING", "REGISTERED",
    "DEREGISTERING", "DEREGISTERED",  "SUSPENDING",   "SUSPENDED",   "REREG"};

// The unsolicited events, by the names that the trace gives them.
constexpr std::string_view kAgentEventNames[] = {"CONN REQ",      "END SESSION", "INFO",
                                                 "SERVER STATUS", "MONITOR",     "ERROR"};

struct PrimitiveRow {
  PrimitiveCode code;
  std::string_view name;
};
constexpr PrimitiveRow kPrimitiveNames[] = {
    {PrimitiveCode::kNone, "MSG_NONE"},
    {PrimitiveCode::kEnableReq, "ENABLE_REQ"},
    {PrimitiveCode::kDisableReq, "DISABLE_REQ"},
    {PrimitiveCode::kEnableReadReq, "ENABLE_READ_REQ"},
    {PrimitiveCode::kAckReq, "ACK_REQ"},
    {PrimitiveCode::kGetStatReq, "GET_STAT_REQ"},
    {PrimitiveCode::kReadReq, "READ_REQ"},
    {PrimitiveCode::kWriteReq, "WRITE_REQ"},
    {PrimitiveCode::kExecReq, "EXEC_REQ"},
    {PrimitiveCode::kStsReq, "STS REQ"},
    {PrimitiveCode::kSetReq, "SET_REQ"},
    {PrimitiveCode::kGetReq, "GET_REQ"},
    {PrimitiveCode::kMonReq, "MON_REQ"},
    {PrimitiveCode::kNewInstReq, "NEW_INST_REQ"},
    {PrimitiveCode::kRegisteringInd, "REGISTERING_IND"},
    {PrimitiveCode::kRegisteredInd, "REGISTERED_IND"},
    {PrimitiveCode::kUpdateRegInd, "UPDATE_REG_IND"},
    {PrimitiveCode::kSmsPushInd, "SMS_PUSH_IND"},
    {PrimitiveCode::kNotifyInd, "NOTIFY_IND"},
    {PrimitiveCode::kDeregisteredInd, "DEREGISTERED_IND"},
    {PrimitiveCode::kResetToutInd, "RESET_TOUT_IND"},
    {PrimitiveCode::kInfoInd, "INFO_IND"},
    {PrimitiveCode::kSrvInfoInd, "SRV_INFO_IND"},
    {PrimitiveCode::kMonitorInd, "MONITOR_IND"},
};

template <size_t N>
const char* name_in(const std::string_view (&names)[N], uint8_t index, const char* beyond) {
  return index < N ? names[index].data() : beyond;
}

const char* name_of(AgentState state) {
  return name_in(kStateNames, static_cast<uint8_t>(state), "STATE_MAX");
}

const char* name_of(ClientState state) {
  return name_in(kClientStateNames, static_cast<uint8_t>(state), "CL_STATE_MAX");
}

const char* name_of(ServerEvent event) {
  return name_in(kServerEventNames, static_cast<uint8_t>(event), "SRV_EVT_MAX");
}

const char* name_of(AgentEvent event) {
  return name_in(kAgentEventNames, static_cast<uint8_t>(event), "EVT_MAX");
}

uint8_t guard_or_default(uint8_t seconds) {
  return seconds >= kGuardMin && seconds <= kGuardMax ? seconds : kDefaultGuardSeconds;
}

template <typename T>
T payload_or_default(const PrimitivePayload& payload) {
  const T* value = std::get_if<T>(&payload);
  return value ? *value : T{};
}

}  // namespace

Lwm2mStateMachine::Lwm2mStateMachine(StateMachineHost& host, bool always_on)
    : host_(host), always_on_(always_on) {
  LWM2M_INFO("STATE MACHINE Correct Init (ctx=%08X)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

void Lwm2mStateMachine::update(PrimitiveCode code, const PrimitivePayload& payload) {
  if (code != PrimitiveCode::kNone) {
    LWM2M_DEBUG("State Machine: got %s primitive in state %s (time=%d)(msg=%08X)",
                primitive_name(code).data(), name_of(state_), static_cast<int>(host_.now_ms()),
                static_cast<unsigned>(code));
  }
  if (code == PrimitiveCode::kEnableReadReq || is_data_request(code)) {
    // Their work is the host's; each state has its own rule for it.
    respond(code, payload, kTaken);
    return;
  }
  switch (code) {
    case PrimitiveCode::kNone:
      event_sent_ = false;
      on_tick();
      break;
    case PrimitiveCode::kEnableReq:
      on_enable(payload);
      break;
    case PrimitiveCode::kDisableReq:
      on_disable(payload);
      break;
    case PrimitiveCode::kAckReq:
      on_ack(payload);
      break;
    case PrimitiveCode::kRegisteringInd:
      on_registering(payload);
      break;
    case PrimitiveCode::kRegisteredInd:
      set_client_state(ClientState::kRegistered);
      break;
    case PrimitiveCode::kUpdateRegInd:
      on_update(payload);
      break;
    case PrimitiveCode::kSmsPushInd:
      on_activity(RingType::kSms);
      break;
    case PrimitiveCode::kNotifyInd:
      on_activity(RingType::kNotify);
      break;
    case PrimitiveCode::kDeregisteredInd:
      on_deregistered(payload);
      break;
    case PrimitiveCode::kResetToutInd:
      on_reset_timeout();
      break;
    case PrimitiveCode::kInfoInd:
      on_info(payload);
      break;
    case PrimitiveCode::kSrvInfoInd:
      on_server_info(payload);
      break;
    case PrimitiveCode::kMonitorInd:
      on_monitor(payload);
      break;
    default:  // The requests answered above.
      break;
  }
}

// While active under acknowledgement, a session ends once the guard-release time has passed
// without traffic, and not inside the guard-request window that follows a ring.
void Lwm2mStateMachine::on_tick() {
  if (state_ != AgentState::kActive || ack_mode_ == 0) return;
  const int64_t now = host_.now_ms();
  if (ring_time_ms_ + guard_request_ * kMsPerSecond > now) {
    restart_idle();
  } else if (idle_start_ms_ + guard_release_ * kMsPerSecond <= now) {
    set_state(AgentState::kIdle);
    raise_end_session();
  }
}

void Lwm2mStateMachine::on_enable(const PrimitivePayload& payload) {
  const bool may_enable = state_ == AgentState::kDisabled || state_ == AgentState::kAckWait ||
                          state_ == AgentState::kDeregWait;
  if (always_on_ || !may_enable) {
    respond(PrimitiveCode::kEnableReq, payload, kNotNow);
    return;
  }
  const auto request = payload_or_default<EnableRequest>(payload);
  apn_class_ = request.apn_class;
  ack_mode_ = request.mode;
  guard_request_ = guard_or_default(request.guard_request_seconds);
  guard_release_ = guard_or_default(request.guard_release_seconds);
  LWM2M_INFO("apnclass=%d ackMode=%d expiration=%d release=%d", apn_class_, ack_mode_,
             guard_request_, guard_release_);
  if (ack_mode_ == 0) {
    set_state(AgentState::kActive);
    set_client_state(ClientState::kRegistering);
    host_.start_registration();
    respond(PrimitiveCode::kEnableReq, payload, kTaken);
  } else {
    set_state(AgentState::kAckWait);
    host_.start_registration();
    respond(PrimitiveCode::kEnableReq, payload, kTaken);
    raise_ring(RingType::kRegister);
  }
}

void Lwm2mStateMachine::on_disable(const PrimitivePayload& payload) {
  switch (state_) {
    case AgentState::kNone:
      respond(PrimitiveCode::kDisableReq, payload, kNotNow);
      break;
    case AgentState::kDeregWait:
      // The disable is under way already, and waits for the host's acknowledgement.
      respond(PrimitiveCode::kDisableReq, payload, kTaken);
      break;
    case AgentState::kAckWait:
      // The host that is asked for a session declines it: whatever has been registered goes, and
      // a Register that has not left yet never does.
    case AgentState::kActive:
      set_state(AgentState::kDeregistering);
      set_client_state(ClientState::kDeregistering);
      respond(PrimitiveCode::kDisableReq, payload, kTaken);
      break;
    case AgentState::kIdle:
      LWM2M_INFO("State machine, disable request %d",
                 payload_or_default<HandleRequest>(payload).agent);
      set_state(AgentState::kDeregWait);
      respond(PrimitiveCode::kDisableReq, payload, kTaken);
      raise_ring(RingType::kDeregister);
      break;
    case AgentState::kDisabled:
    case AgentState::kDeregistering:
      respond(PrimitiveCode::kDisableReq, payload, always_on_ ? kNotNow : kTaken);
      break;
  }
}

void Lwm2mStateMachine::on_ack(const PrimitivePayload& payload) {
  if (state_ != AgentState::kAckWait && state_ != AgentState::kDeregWait) {
    respond(PrimitiveCode::kAckReq, payload, kNotNow);
    return;
  }
  const auto action = static_cast<AckAction>(payload_or_default<AckRequest>(payload).action);
  if (action == AckAction::kAccept) {
    if (state_ == AgentState::kDeregWait) {
      set_state(AgentState::kDeregistering);
      set_client_state(ClientState::kDeregistering);
    } else {
      restart_idle();
      set_state(AgentState::kActive);
    }
  } else if (action == AckAction::kDefer) {
    LWM2M_WARNING("Unexpected defer");
  } else {
    // Neither accept nor defer: nothing is done, so the host is not told that it was.
    LWM2M_WARNING("unexpected ack action");
    respond(PrimitiveCode::kAckReq, payload, kNotNow);
    return;
  }
  respond(PrimitiveCode::kAckReq, payload, kTaken);
}

// Traffic of the session: it wakes an idle agent, and keeps an active one from going idle.
void Lwm2mStateMachine::on_registering(const PrimitivePayload& payload) {
  set_client_state(ClientState::kRegistering);
  raise_server_status(payload);
  if (state_ == AgentState::kIdle) {
    set_state(AgentState::kAckWait);
    raise_ring(RingType::kRegister);
  }
}

void Lwm2mStateMachine::on_reset_timeout() {
  if (state_ == AgentState::kActive || (state_ == AgentState::kDisabled && always_on_)) {
    restart_idle();
  }
}

void Lwm2mStateMachine::on_info(const PrimitivePayload& payload) {
  if (may_raise(AgentEvent::kInfo)) host_.info(payload_or_default<InformationRecord>(payload));
}

void Lwm2mStateMachine::on_activity(RingType ring) {
  if (!(state_ == AgentState::kActive || state_ == AgentState::kIdle || always_on_)) return;
  if (state_ == AgentState::kIdle) {
    set_state(AgentState::kAckWait);
    raise_ring(ring);
  }
  restart_idle();
}

void Lwm2mStateMachine::on_update(const PrimitivePayload& payload) {
  if (!(state_ == AgentState::kActive || state_ == AgentState::kIdle || always_on_)) return;
  const bool coming = payload_or_default<UpdateInfo>(payload).update_coming;
  if (state_ == AgentState::kIdle) {
    set_state(AgentState::kAckWait);
    raise_ring(RingType::kUpdate);
    restart_idle();
  } else if (!coming) {
    restart_idle();
  }
  LWM2M_DEBUG("%s (%s)!!! (%d)", primitive_name(PrimitiveCode::kUpdateRegInd).data(),
              coming ? "coming" : "sent", static_cast<int>(host_.now_ms()));
}

void Lwm2mStateMachine::on_deregistered(const PrimitivePayload& payload) {
  raise_server_status(payload);
  if (state_ == AgentState::kActive) {
    if (ack_mode_ != 0) {
      set_state(AgentState::kIdle);
      raise_end_session();
    }
    set_client_state(ClientState::kDisabled);
  } else if (state_ == AgentState::kDeregistering) {
    set_state(AgentState::kDisabled);
    set_client_state(ClientState::kDisabled);
    if (ack_mode_ == 1) raise_end_session();
  } else if (!always_on_) {
    LWM2M_WARNING("Unexpected DEREGISTERED event");
  }
  deregistration_forced_ = false;
}

void Lwm2mStateMachine::on_server_info(const PrimitivePayload& payload) {
  if (state_ != AgentState::kIdle || ack_mode_ != 1) {
    raise_server_status(payload);
    return;
  }
  set_state(AgentState::kAckWait);
  raise_server_status(payload);
  switch (payload_or_default<ServerInfo>(payload).event) {
    case ServerEvent::kSuspending:
      raise_ring(RingType::kDeregister);
      break;
    case ServerEvent::kSuspended:
      raise_end_session();
      break;
    case ServerEvent::kRereg:
      raise_ring(RingType::kServerRegister);
      break;
    default:
      break;
  }
}

void Lwm2mStateMachine::on_monitor(const PrimitivePayload& payload) {
  const bool active = state_ == AgentState::kAckWait || state_ == AgentState::kActive ||
                      state_ == AgentState::kIdle ||
                      (state_ == AgentState::kDisabled && !always_on_);
  if (!active) {
    LWM2M_DEBUG("%s@%d: client not active!", __func__, __LINE__);
    return;
  }
  LWM2M_DEBUG("%s@%d: client VLQ active; propagate the URC", __func__, __LINE__);
  if (may_raise(AgentEvent::kMonitor)) host_.monitor(payload_or_default<Path>(payload));
}

bool Lwm2mStateMachine::is_deregistering() const {
  return !always_on_ && (state_ == AgentState::kDeregWait || state_ == AgentState::kDeregistering);
}

bool Lwm2mStateMachine::may_use_network() const {
  return always_on_ || state_ == AgentState::kActive || state_ == AgentState::kDeregistering;
}

bool Lwm2mStateMachine::force_deregistration() {
  if (state_ != AgentState::kDeregistering || deregistration_forced_) return false;
  deregistration_forced_ = true;
  LWM2M_INFO("dereg to be forced");
  return true;
}

void Lwm2mStateMachine::set_state(AgentState state) {
  if (state == state_) return;
  LWM2M_INFO("STATE: %s -> %s", name_of(state_), name_of(state));
  state_ = state;
  event_sent_ = false;
}

void Lwm2mStateMachine::set_client_state(ClientState state) {
  if (state == client_state_) return;
  LWM2M_INFO("Client STATE: %s -> %s", name_of(client_state_), name_of(state));
  client_state_ = state;
  event_sent_ = false;
  if (state == ClientState::kDisabled) host_.client_disabled();
}

void Lwm2mStateMachine::restart_idle() {
  idle_start_ms_ = host_.now_ms();
  LWM2M_DEBUG("Starting of idle time at timestamp=%d", static_cast<int>(idle_start_ms_));
}

void Lwm2mStateMachine::respond(PrimitiveCode request, const PrimitivePayload& payload,
                                uint8_t result) {
  host_.respond(request, payload, result);
}

bool Lwm2mStateMachine::may_raise() {
  if (event_sent_) return false;
  event_sent_ = true;
  return true;
}

bool Lwm2mStateMachine::may_raise(AgentEvent event) {
  if (!may_raise()) return false;
  LWM2M_INFO("EVENT: %s", name_of(event));
  return true;
}

void Lwm2mStateMachine::raise_ring(RingType type) {
  if (!may_raise()) return;
  const bool timed =
      type == RingType::kServerRegister || type == RingType::kUpdate || type == RingType::kNotify;
  ring_time_ms_ = timed ? host_.now_ms() : 0;
  LWM2M_INFO("EVENT: RING of type %d", static_cast<int>(type));
  if (timed) LWM2M_DEBUG("Ring sent at timestamp=%d", static_cast<int>(ring_time_ms_));
  host_.ring(type, apn_class_);
}

void Lwm2mStateMachine::raise_end_session() {
  if (may_raise(AgentEvent::kEndSession)) host_.end_session();
}

void Lwm2mStateMachine::raise_server_status(const PrimitivePayload& payload) {
  const auto info = payload_or_default<ServerInfo>(payload);
  for (const auto& row : kServerStatuses) {
    if (row.event != info.event) continue;
    if (may_raise(AgentEvent::kServerStatus)) host_.server_status(row.status, info.short_server_id);
    return;
  }
  LWM2M_DEBUG("  SRV Info w/o cbk: %s", name_of(info.event));
}

Requester requester_of(const PrimitivePayload& payload) {
  return std::visit(
      [](const auto& request) -> Requester {
        if constexpr (requires { request.requester; }) {
          return request.requester;
        } else {
          return nullptr;
        }
      },
      payload);
}

std::string_view varlo_lwm2m_state_machine_state_text(AgentState state) {
  switch (state) {
    case AgentState::kNone:
    case AgentState::kDisabled:
      return "\"DIS\"";
    case AgentState::kAckWait:
      return "\"WAIT\"";
    case AgentState::kActive:
      return "\"ACTIVE\"";
    case AgentState::kIdle:
      return "\"IDLE\"";
    case AgentState::kDeregWait:
    case AgentState::kDeregistering:
      return "\"DEREG\"";
  }
  return {};
}

std::string_view primitive_name(PrimitiveCode code) {
  for (const auto& row : kPrimitiveNames) {
    if (row.code == code) return row.name;
  }
  return "PRIMS_MAX";
}

}  // namespace lwm2m::agent
