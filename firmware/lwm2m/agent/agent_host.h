// What an agent's client asks of its agent (the task table, its data context and its state
// machine), and the data context that the agent keeps up for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kvax/sys/sys.h"
#include "lwm2m/agent/config.h"
#include "lwm2m/agent/connectivity.h"
#include "lwm2m/agent/events.h"
#include "lwm2m/agent/monitoring.h"
#include "lwm2m/agent/primitives.h"
#include "lwm2m/agent/secret_seal.h"
#include "lwm2m/agent/sms_push.h"
#include "lwm2m/agent/start.h"
#include "lwm2m/agent/state_machine.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/client/client.h"
#include "lwm2m/common/clock.h"
#include "lwm2m/common/log.h"
#include "lwm2m/objects/object_interface.h"
#include "lwm2m/xml/custom_objects.h"

namespace lwm2m::agent {

// The data context of the agent's APN class, looked at once a turn and brought up while the
// agent needs it, except inside a radio-off window.
class Connection {
 public:
  explicit Connection(uint8_t apn_class) : apn_class_(apn_class) {}

  uint8_t cid() const { return cid_; }
  bool active() const { return active_; }

  void refresh() {
    if (cid_ == 0) cid_ = pdp_.apn_class_to_cid(apn_class_);
    active_ = cid_ != 0 && pdp_.is_cid_active(cid_);
  }
  // The result of the last activation, which stays until the next one.
  int keep_up() {
    if (active_ || check_radio_state() == RadioState::kInside) return last_activation_;
    LWM2M_INFO("Ctx down. It should be activated again!");
    last_activation_ = pdp_.activate_apn_class(apn_class_);
    refresh();
    return last_activation_;
  }
  // Now, whatever the radio-off window says.
  int bring_up() {
    last_activation_ = pdp_.activate_apn_class(apn_class_);
    refresh();
    return last_activation_;
  }
  int take_down() {
    const int result = pdp_.deactivate_apn_class(apn_class_);
    refresh();
    return result;
  }
  void drop() {
    if (active_) pdp_.deactivate_apn_class(apn_class_);
    active_ = false;
  }

 private:
  PdpService pdp_;
  uint8_t apn_class_;
  uint8_t cid_ = 0;
  bool active_ = false;
  int last_activation_ = 0;
};

// What the client asks of its agent, answered from the task table, the connection and the
// agent's state machine, whose events go to the sink that the LWM2M API registered.
class AgentHost final : public Agent, public StateMachineHost {
 public:
  AgentHost(const Lwm2mClientConfig& config, Connection& connection)
      : id_(static_cast<AgentId>(config.agent_id)),
        connection_(connection),
        machine_(*this, config.profile != Profile::kVarlo),
        sms_descriptor_(sms_push_register()) {
    settings = settings_of(config);
    settings.operator_directory_mode = working_directory_mode();
    LWM2M_INFO("SMS handle #%d", sms_descriptor_.value_or(-1));
  }
  ~AgentHost() override {
    if (sms_descriptor_) sms_push_release(*sms_descriptor_);
  }
  AgentHost(const AgentHost&) = delete;
  AgentHost& operator=(const AgentHost&) = delete;

  Lwm2mStateMachine& machine() { return machine_; }
  bool sms_waiting() const { return sms_descriptor_ && sms_push_pending(*sms_descriptor_) > 0; }
  void attach(Lwm2mClient* client) { client_ = client; }

  // ---- Agent
  bool is_enabled() override { return machine_.is_enabled(); }
  bool is_deregistering() override { return machine_.is_deregistering(); }
  bool is_context_active() override { return connection_.active(); }
  bool may_use_network() override {
    return machine_.may_use_network() && connection_.active() &&
           check_radio_state() != RadioState::kInside;
  }
  std::optional<uint32_t> guard_seconds() override {
    if (machine_.always_on()) return std::nullopt;
    return machine_.guard_request_seconds();
  }
  uint8_t cid() override { return connection_.cid(); }
  Action current_action() override { return agent::current_action(); }
  Action required_action() override { return agent::required_action(); }
  int64_t action_changed_at() override { return current_action_time(); }
  void on_destroyed() override {
    if (const DestroyCallback callback = destroy_callback()) callback();
  }
  bool indicate(const Indication& indication) override {
    return send_primitive(id_, static_cast<PrimitiveCode>(indication.primitive),
                          payload_of(indication)) == 0;
  }
  void report_status(const char* text, std::optional<uint16_t> server, bool force) override {
    LWM2M_INFO("Client status %s (server %d)", text, server ? *server : -1);
    if (AgentEvents* events = agent_events()) events->status(id_, text, server, force);
  }
  void on_registered() override { send_primitive(id_, PrimitiveCode::kRegisteredInd); }
  // A new bootstrap may bring a network whose APN the profile should follow.
  void on_bootstrapped() override { set_apn_updates(false); }
  int on_value_changed(const Path& path) override {
    // The whitelist tells whether the host hears of it, and tells the maker's agent.
    return varlo_lwm2m_monitor_report(path);
  }
  void restart_module() override { kvax_sys_reboot(); }
  // A server's SMS number lets its push messages through the SMS manager to this agent.
  bool whitelist_sms_number(std::string_view number) override {
    return sms_descriptor_ && sms_push_add_number(*sms_descriptor_, number) == 0;
  }
  size_t next_sms_message(util::MutableBytes buffer) override {
    const int length = sms_descriptor_ ? sms_push_receive(*sms_descriptor_, buffer) : -1;
    return length > 0 ? static_cast<size_t>(length) : 0;
  }

  // The custom value store and the objects that programs describe.
  bool varlo_lwm2m_get_value(const Path& path) override {
    return xml::custom_value_known(id_, path);
  }
  bool varlo_lwm2m_get_custom(const Path& path, Value& out) override {
    return xml::custom_value(id_, path, out);
  }
  void create_instance(const Path& path) override {
    if (client_) objects::create_registered_instance(*client_, path);
  }
  // The keys that servers give go to the value files sealed.
  bool seal(util::Bytes secret, Value& sealed) override { return seal_secret(secret, sealed); }
  bool unseal(util::Bytes sealed, Value& secret) override { return unseal_secret(sealed, secret); }
  bool is_dynamic_object(int32_t object) override { return xml::is_custom_object(client_, object); }

  // ---- StateMachineHost
  int64_t now_ms() override { return lwm2m_rtc_time_ms(); }
  void start_registration() override {
    if (client_) Lwm2mClient_Register(*client_);
  }
  void respond(PrimitiveCode request, const PrimitivePayload& payload, uint8_t result) override {
    // Whatever the machine made of an ENABLE or DISABLE, the next one may come.
    if (request == PrimitiveCode::kEnableReq || request == PrimitiveCode::kDisableReq) {
      set_command_availability(1);
    }
    LWM2M_DEBUG("Answer to %s: %d", primitive_name(request).data(), result);
    if (AgentEvents* events = agent_events()) events->respond(id_, request, payload, result);
  }
  void client_disabled() override {
    LWM2M_INFO("CLIENT_DISABLED");
    if (AgentEvents* events = agent_events()) events->client_disabled(id_);
  }
  void ring(RingType type, uint8_t apn_class) override {
    LWM2M_INFO("Ring %d on APN class %d", static_cast<int>(type), apn_class);
    if (AgentEvents* events = agent_events()) events->ring(id_, type, apn_class);
  }
  void end_session() override {
    LWM2M_INFO("Session ends");
    if (AgentEvents* events = agent_events()) events->end_session(id_);
  }
  void info(const InformationRecord& record) override {
    if (AgentEvents* events = agent_events()) events->info(id_, record);
  }
  void server_status(uint8_t status, uint16_t short_server_id) override {
    if (AgentEvents* events = agent_events()) events->server_status(id_, status, short_server_id);
  }
  void monitor(const Path& path) override {
    if (AgentEvents* events = agent_events()) events->monitor(id_, path);
  }

 private:
  static PrimitivePayload payload_of(const Indication& indication) {
    switch (indication.primitive) {
      case lwm2m::Primitive::kUpdateRegInd:
        return UpdateInfo{indication.update_coming};
      case lwm2m::Primitive::kRegisteringInd:
      case lwm2m::Primitive::kDeregisteredInd:
      case lwm2m::Primitive::kSrvInfoInd:
        return ServerInfo{indication.event, indication.short_server_id};
      default:
        return {};
    }
  }

  AgentId id_;
  Connection& connection_;
  Lwm2mStateMachine machine_;
  Lwm2mClient* client_ = nullptr;
  std::optional<int> sms_descriptor_;
};

}  // namespace lwm2m::agent
