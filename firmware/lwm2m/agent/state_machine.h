// `Lwm2mStateMachine`: whether an agent's device-management session is enabled, waits for the
// host's acknowledgement, is active, idle or being deregistered. It takes one primitive a loop
// turn, answers requests and raises the unsolicited events through its host.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "lwm2m/common/agent.h"
#include "lwm2m/common/protocol.h"

namespace lwm2m::agent {

enum class PrimitiveCode : uint8_t {
  kNone = 0,
  kEnableReq = 1,
  kDisableReq = 2,
  kEnableReadReq = 3,
  kAckReq = 4,
  kGetStatReq = 5,
  kReadReq = 20,
  kWriteReq = 21,
  kExecReq = 22,
  kStsReq = 23,
  kSetReq = 24,
  kGetReq = 25,
  kMonReq = 26,
  kNewInstReq = 27,
  kRegisteringInd = 60,
  kRegisteredInd = 61,
  kUpdateRegInd = 62,
  kSmsPushInd = 63,
  kNotifyInd = 64,
  kDeregisteredInd = 65,
  kResetToutInd = 66,
  kInfoInd = 67,
  kSrvInfoInd = 68,
  kMonitorInd = 69,
};

// The requests of programs and AT commands for the agent's data: the host does their work.
constexpr bool is_data_request(PrimitiveCode code) {
  return code == PrimitiveCode::kGetStatReq ||
         (code >= PrimitiveCode::kReadReq && code <= PrimitiveCode::kNewInstReq);
}

enum class AgentState : uint8_t {
  kNone,
  kDisabled,
  kAckWait,
  kActive,
  kIdle,
  kDeregWait,
  kDeregistering,
};

enum class ClientState : uint8_t {
  kDisabled,
  kBootstrapping,
  kBootstrapped,
  kRegistering,
  kRegistered,
  kDeregistering,
  kSuspended,
};

enum class RingType : uint8_t {
  kRegister = 1,
  kServerRegister = 2,
  kUpdate = 3,
  kSms = 4,
  kNotify = 5,
  kDeregister = 6,
};

enum class AckAction : uint8_t { kAccept = 1, kDefer = 2 };

// The unsolicited events that a machine raises; a ring is the connection request.
enum class AgentEvent : uint8_t {
  kConnRequest,
  kEndSession,
  kInfo,
  kServerStatus,
  kMonitor,
  kError
};

// Guard times outside this range take the default.
inline constexpr uint8_t kGuardMin = 1;
inline constexpr uint8_t kGuardMax = 100;
inline constexpr uint8_t kDefaultGuardSeconds = 5;

// The API handle that asked: the answer goes to it, or to every handle when there is none.
using Requester = void*;

struct EnableRequest {
  uint8_t mode = 0;  // 0: the host does not acknowledge.
  uint8_t apn_class = 0;
  uint8_t guard_request_seconds = 0;
  uint8_t guard_release_seconds = 0;
  Requester requester = nullptr;
};

struct AckRequest {
  uint8_t action = 0;
  Requester requester = nullptr;
};

// DISABLE and GET_STAT.
struct HandleRequest {
  Requester requester = nullptr;
  uint8_t agent = 0;
};

// The requests on paths. READ, GET and STS carry the caller's buffer; the others a heap copy that
// the agent frees once it has answered.
struct DataRequest {
  Requester requester = nullptr;
  uint8_t levels = 0;
  Path path;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint8_t sts_flag = 0;
};

struct ServerInfo {
  ServerEvent event = ServerEvent::kNone;
  uint16_t short_server_id = 0;
};

struct UpdateInfo {
  bool update_coming = false;  // An Update falls due within the guard time; else one was sent.
};

struct InformationRecord {
  uint8_t type = 0;
  uint32_t value = 0;  // Types 0 and 1.
  Path path;           // Type 2.
};

using PrimitivePayload = std::variant<std::monostate, EnableRequest, AckRequest, HandleRequest,
                                      DataRequest, ServerInfo, UpdateInfo, InformationRecord, Path>;

// Whose the request was; null for the agent's own requests and for indications.
Requester requester_of(const PrimitivePayload& payload);

// What the machine needs of its agent. Results of requests are 0 (taken) or 4 (not now); the
// host completes a request's own work when it answers it.
class StateMachineHost {
 public:
  virtual ~StateMachineHost() = default;

  virtual int64_t now_ms() = 0;
  virtual void start_registration() = 0;
  virtual void respond(PrimitiveCode request, const PrimitivePayload& payload, uint8_t result) = 0;
  // "CLIENT_DISABLED" to the host.
  virtual void client_disabled() = 0;

  // The unsolicited events; the machine lets one through until the next change or loop tick.
  virtual void ring(RingType type, uint8_t apn_class) = 0;
  virtual void end_session() = 0;
  virtual void info(const InformationRecord& record) = 0;
  // The status value that the host sees for the server event.
  virtual void server_status(uint8_t status, uint16_t short_server_id) = 0;
  virtual void monitor(const Path& path) = 0;
};

class Lwm2mStateMachine {
 public:
  // Operator agents are always on: they need no ENABLE.
  Lwm2mStateMachine(StateMachineHost& host, bool always_on);

  // One primitive, or kNone when the turn brought none.
  void update(PrimitiveCode code, const PrimitivePayload& payload = {});
  // An unsolicited event goes once a turn at most; a busy queue does not hold the next turn's
  // back.
  void begin_turn() { event_sent_ = false; }

  AgentState state() const { return state_; }
  ClientState client_state() const { return client_state_; }
  bool always_on() const { return always_on_; }
  uint8_t ack_mode() const { return ack_mode_; }
  uint8_t apn_class() const { return apn_class_; }
  uint8_t guard_request_seconds() const { return guard_request_; }
  uint8_t guard_release_seconds() const { return guard_release_; }

  bool is_enabled() const { return always_on_ || state_ > AgentState::kDisabled; }
  bool is_deregistering() const;
  // Without the radio-off window, which the agent knows.
  bool may_use_network() const;
  // True once, when a deregistration is due and not yet started.
  bool force_deregistration();

 private:
  void on_tick();
  void on_enable(const PrimitivePayload& payload);
  void on_disable(const PrimitivePayload& payload);
  void on_ack(const PrimitivePayload& payload);
  void on_registering(const PrimitivePayload& payload);
  void on_reset_timeout();
  void on_info(const PrimitivePayload& payload);
  void on_activity(RingType ring);
  void on_update(const PrimitivePayload& payload);
  void on_deregistered(const PrimitivePayload& payload);
  void on_server_info(const PrimitivePayload& payload);
  void on_monitor(const PrimitivePayload& payload);

  void set_state(AgentState state);
  void set_client_state(ClientState state);
  void restart_idle();
  void respond(PrimitiveCode request, const PrimitivePayload& payload, uint8_t result);

  // The unsolicited events, each only while none was raised since the last change.
  bool may_raise();
  bool may_raise(AgentEvent event);
  void raise_ring(RingType type);
  void raise_end_session();
  void raise_server_status(const PrimitivePayload& payload);

  StateMachineHost& host_;
  const bool always_on_;
  AgentState state_ = AgentState::kDisabled;
  ClientState client_state_ = ClientState::kDisabled;
  uint8_t ack_mode_ = 0;
  uint8_t apn_class_ = 0;
  uint8_t guard_request_ = kDefaultGuardSeconds;
  uint8_t guard_release_ = kDefaultGuardSeconds;
  bool event_sent_ = false;
  bool deregistration_forced_ = false;
  int64_t idle_start_ms_ = 0;
  int64_t ring_time_ms_ = 0;
};

// "DIS", "WAIT", "ACTIVE", "IDLE" or "DEREG", with its double quotes, as the host reads it.
std::string_view varlo_lwm2m_state_machine_state_text(AgentState state);
std::string_view primitive_name(PrimitiveCode code);

}  // namespace lwm2m::agent
