#include "lwm2m/agent/agent_main.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "kvax/fs/file.h"
#include "kvax/info/device_credentials.h"
#include "kvax/os/heap.h"
#include "kvax/os/task.h"
#include "kvax/secure_ms/credentials.h"
#include "kvax/sys/sys.h"
#include "kvax/trace.h"
#include "lwm2m/agent/agent_settings.h"
#include "lwm2m/agent/apn_profile.h"
#include "lwm2m/agent/carrier_credentials.h"
#include "lwm2m/agent/connectivity.h"
#include "lwm2m/agent/credentials.h"
#include "lwm2m/agent/device_services.h"
#include "lwm2m/agent/events.h"
#include "lwm2m/agent/file_hooks.h"
#include "lwm2m/agent/locks.h"
#include "lwm2m/agent/monitoring.h"
#include "lwm2m/agent/primitives.h"
#include "lwm2m/agent/profile_handles.h"
#include "lwm2m/agent/secret_seal.h"
#include "lwm2m/agent/sms_push.h"
#include "lwm2m/agent/start.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/client/client.h"
#include "lwm2m/coap/binding.h"
#include "lwm2m/coap/udp_socket.h"
#include "lwm2m/common/clock.h"
#include "lwm2m/common/log.h"
#include "lwm2m/objects/firmware_update.h"
#include "lwm2m/objects/modem/connectivity_set.h"
#include "lwm2m/objects/object_interface.h"
#include "lwm2m/objects/registry.h"
#include "lwm2m/sms/sms_manager.h"
#include "lwm2m/xml/custom_objects.h"
#include "lwm2m/xml/service_mgmt.h"

namespace lwm2m::agent {
namespace {

constexpr uint32_t kLoopPeriodMs = 500;
constexpr const char* kListenAddress = "0.0.0.0";
constexpr int kBootstrapTraceLevel = 3;
constexpr int kActivationFailed = -1;
constexpr int kHandleAttempts = 10;
constexpr size_t kImeiLength = 15;
constexpr size_t kModelMax = 31;
constexpr size_t kImsiMax = 15;
// EP_NAME_MODE: the VZW name carries the MSISDN.
constexpr uint8_t kNameWithMsisdn = 1;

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

// The radio-off window of the Cellular Network Connectivity object. The object opens it from a
// timer, after its write has been answered, so the window names the agent's task.
class RadioWindowHost final : public objects::ConnectivityHost {
 public:
  RadioWindowHost() : task_(kvax_os_taskGetId()) {}

  uint16_t disable_radio_period() override { return agent::disable_radio_period(); }
  bool set_disable_radio_period(uint16_t minutes) override {
    return agent::set_disable_radio_period(task_, minutes) == 0;
  }

 private:
  KVAX_OS_TASK_HANDLE task_;
};

// The Connectivity Statistics object counts received SMS with the SMS manager, which sees them
// all.
class SmsManagerCounter final : public objects::SmsReceiveCounter {
 public:
  void reset() override { sms::lwm2m_sms_manager_reset_received_count(); }
  void set_counting(bool counting) override { sms::lwm2m_sms_manager_set_counting(counting); }
  uint32_t received() override { return sms::lwm2m_sms_manager_received_count(); }
};

bool activate(const Lwm2mClientConfig& config) {
  const auto id = static_cast<AgentId>(config.agent_id);
  if (config.agent_run_out) {
    LWM2M_ERROR("Activation of agent %d denied.", config.agent_id);
    return false;
  }
  const kvax::ScopedLock lock(myMtxAppConfig);
  if (!lock || is_agent_running(id)) {
    LWM2M_ERROR("Error activating agent %d. Already running. ", config.agent_id);
    return false;
  }
  set_task_agent_id(nullptr, id);
  set_required_action(nullptr, Action::kRunning);
  set_current_action(nullptr, Action::kRunning);
  return true;
}

// Loads the file and claims the agent identifier; null when the agent may not run.
Lwm2mClientConfig* load_and_activate(const char* config_path) {
  set_required_action(nullptr, Action::kStarting);
  set_current_action(nullptr, Action::kStarting);
  Lwm2mClientConfig* config = client_config();
  if (!config) return nullptr;
  load_agent_config(config_path, module_operator());
  if (config->text_cut) {
    LWM2M_ERROR("Agent not started: a text of %s is longer than its setting holds", config_path);
    return nullptr;
  }
  set_working_path(agent_working_path(task_name_id()).view());
  if (config->agent_id == kUndefinedAgent) {
    config->agent_id = static_cast<uint8_t>(task_name_id());
    LWM2M_INFO("TaskID is undefined. New Value %d.", config->agent_id);
  }
  if (!activate(*config)) {
    LWM2M_ERROR("Error activating agent...%s ", config_path);
    return nullptr;
  }
  return config;
}

// The value files tell whether the module holds a server's account already, or is yet to be
// bootstrapped by the server that they name; without one the configuration names it.
RestoredState restore_state(Lwm2mClient& client, Lwm2mClientConfig& config) {
  RestoredState restored = Lwm2mClient_RestoreFromFiles(client);
  if (restored.outcome != RestoredState::Outcome::kNoWorkingDirectory) {
    config.use_factory_bs = restored.outcome == RestoredState::Outcome::kNoBootstrapNeeded;
  }
  if (!config.use_factory_bs) Lwm2mClient_SetFactoryBootstrapFlag(client, true);
  if (!restored.server_uri.empty()) config.boot_server_uri.assign(restored.server_uri.view());
  return restored;
}

// The client core reads the carriers' keys from its settings.
void share_carrier_keys(Settings& settings) {
  std::array<char, kPskTextMax + 1> key{};
  std::array<char, kIdentityTextMax + 1> identity{};
  getPskForSpecificOperator(key);
  settings.operator_psk.assign(key.data());
  getPskForDiagSrvVzw(key);
  settings.diagnostics_psk.assign(key.data());
  getIdentityForDiagSrvVzw(identity);
  settings.diagnostics_identity.assign(identity.data());
}

// What the module says about itself, for the profiles whose names and keys come from it. The
// texts live as long as this.
class ModuleIdentity {
 public:
  explicit ModuleIdentity(const Lwm2mClientConfig& config) {
    const Profile profile = config.profile;
    if (!needs_device_identity(profile)) return;
    if (const auto imei = info_.serial_number()) imei_.assign(*imei);
    terminal_id_.reset(kvax_devcred_for_lwm2m_ids());
    device_.imei = imei_;
    device_.terminal_id = text_of(terminal_id_);
    if (profile == Profile::kVarlo) read_maker_keys();
    if (profile == Profile::kAtt) read_subscriber();
    if (profile == Profile::kVzw &&
        (config.ep_name_mode == kNameWithMsisdn || !config.use_factory_bs)) {
      read_msisdn(config);
    }
  }

  const DeviceIdentity& device() const { return device_; }

 private:
  static std::string_view text_of(const kvax::Credential& text) {
    return text ? std::string_view(text.get()) : std::string_view();
  }

  // A personalised module keeps the maker's keys in its personalisation data; any other derives
  // them.
  void read_maker_keys() {
    const std::optional<TypeIdentifier> type = info_.type_identifier();
    if (type && type->flag == 1) {
      read_personal_keys();
      return;
    }
    bootstrap_identity_.reset(kvax_devcred_bs_identity());
    bootstrap_key_.reset(kvax_devcred_bs_key());
    device_.bootstrap_identity = text_of(bootstrap_identity_);
    device_.bootstrap_key = text_of(bootstrap_key_);
  }

  // Without them the identity and key stay empty: the server will refuse the module, which is
  // better than a guess.
  void read_personal_keys() {
    personal_ = kvax::try_make_unique<kvax::secure_ms::Lwm2m_KqVlq_bs_T>();
    if (!personal_) {
      LWM2M_ERROR("varlo_get_psk_info: Lwm2m_KqVlq_bs_T allocation FAILED");
      return;
    }
    if (kvax::secure_ms::kvax_kqcred_get(personal_.get()) != 1) {
      LWM2M_ERROR("varlo_get_psk_info: kq_perso_vlq_lwm2m_keys FAILED");
      *personal_ = {};
    }
    device_.bootstrap_identity = personal_->dtls_identity;
    device_.bootstrap_key = personal_->dtls_psk;
  }

  void read_subscriber() {
    if (const auto model = info_.text(KVAX_INFO_MODEL)) model_.assign(*model);
    if (const auto imsi = info_.text(KVAX_INFO_IMSI)) imsi_.assign(*imsi);
    device_.model = model_;
    device_.imsi = imsi_;
  }

  // The name and identity that carry it are of no use without it, so the agent waits for the SIM.
  void read_msisdn(const Lwm2mClientConfig& config) {
    if (const auto msisdn = info_.msisdn(static_cast<AgentId>(config.agent_id), /*wait=*/true)) {
      msisdn_.assign(*msisdn);
    }
    device_.msisdn = msisdn_;
  }

  InfoService info_;
  util::FixedText<kImeiLength> imei_;
  util::FixedText<kModelMax> model_;
  util::FixedText<kImsiMax> imsi_;
  Msisdn msisdn_;
  kvax::Credential terminal_id_;
  kvax::Credential bootstrap_identity_;
  kvax::Credential bootstrap_key_;
  kvax::UniquePtr<kvax::secure_ms::Lwm2m_KqVlq_bs_T> personal_;
  DeviceIdentity device_;
};

std::optional<Credentials> credentials_of(const Lwm2mClientConfig& config,
                                          std::string_view endpoint, const DeviceIdentity& device,
                                          const RestoredState& restored) {
  if (auto credentials = profile_credentials(config, endpoint, device)) return credentials;
  std::optional<std::string_view> saved_key;
  if (restored.saved_key) saved_key = restored.saved_key->view();
  return carrier_credentials(
      config, endpoint, device,
      {.factory_bootstrapped = config.use_factory_bs != 0, .saved_key = saved_key});
}

// The account that the factory's information describes, or a bootstrap from the server that the
// files or the configuration name.
bool begin(Lwm2mClient& client, const Lwm2mClientConfig& config,
           const BootstrapInformation& factory, Vector<FilePath>& unloaded) {
  const WorkingDirectory directory = Lwm2mClient_GetWorkingDirectoryState(client);
  if (directory == WorkingDirectory::kNone) LWM2M_WARNING("Error in path resolving");
  const bool to_bootstrap =
      directory == WorkingDirectory::kDefaults && Lwm2mClient_GetFactoryBootstrapFlag(client);
  if (directory == WorkingDirectory::kNone ? config.use_factory_bs != 0 : !to_bootstrap) {
    if (Lwm2mClient_LoadBootstrapInfo(client, factory, &unloaded) != Result::kSuccess) return false;
    Lwm2mClient_WriteToFileEnable(client, true);
    return true;
  }
  Lwm2mClient_BeginBootstrap(client);
  return Lwm2mClient_SetSecurityPsk(client, factory.psk_identity.view(),
                                    util::as_bytes(factory.psk_key.view())) == Result::kSuccess &&
         Lwm2mClient_SetSecurityServerUri(client, factory.server_uri.view()) == Result::kSuccess;
}

// `unloaded` receives the value files of objects that are defined only after the set-up.
bool set_up(Lwm2mClient& client, Lwm2mClientConfig& config, Vector<FilePath>& unloaded) {
  if (working_path().empty()) {
    LWM2M_WARNING("Working path not set: impossible to save for data persistence");
  } else {
    Lwm2mClient_SetWorkingPath(client, working_path());
  }
  const RestoredState restored = restore_state(client, config);
  const ModuleIdentity module(config);
  const std::optional<EndpointName> endpoint = endpoint_name(config, module.device());
  if (!endpoint) {
    LWM2M_ERROR("Endpoint name not available for this profile (at most %u characters)",
                static_cast<unsigned>(kEndpointNameMax));
    return false;
  }
  const std::optional<Credentials> credentials =
      credentials_of(config, endpoint->view(), module.device(), restored);
  if (!credentials) {
    LWM2M_ERROR("Credentials not available for this profile");
    return false;
  }
  share_carrier_keys(Lwm2mClient_GetAppData(client).settings);
  Lwm2mClient_SetTraceLevel(config.lwm2m_debug_level ? config.lwm2m_debug_level
                                                     : kBootstrapTraceLevel);
  Lwm2mClient_SetDefaultContentType(client, ContentType::kTlv);
  Lwm2mClient_SetEndpointClientName(client, endpoint->view());
  const ServerUri uri = bootstrap_server_uri(config.boot_server_uri.view(), config.dtls_enabled);

  BootstrapInformation factory;
  factory.server_id =
      static_cast<uint16_t>(std::strtoul(config.boot_short_server_id.c_str(), nullptr, 10));
  factory.server_uri.assign(uri.view());
  factory.security_mode = config.boot_security_mode;
  factory.psk_identity.assign(credentials->identity.view());
  std::array<uint8_t, kPskKeyBytesMax> key{};
  const util::MutableBytes key_view = key_bytes(credentials->key.view(), key);
  factory.psk_key.assign(
      std::string_view(reinterpret_cast<const char*>(key_view.data()), key_view.size()));
  factory.lifetime = config.dm_lifetime;
  factory.disable_timeout = config.dm_disable_timeout;
  factory.notification_storing = config.dm_notification_storing;
  factory.binding.assign(config.dm_binding_mode.view());
  Lwm2mClient_SetDtlsPsk(client, util::as_bytes(credentials->identity.view()), key_view);
  Lwm2mClient_SetBootstrapServerInstance(client, config.boot_server_inst);
  Lwm2mClient_SetFactoryBootstrapUri(client, uri.view());
  Lwm2mClient_SetListenAddress(client, kListenAddress, static_cast<uint16_t>(listen_port()));

  if (Lwm2mClient_Start(client, factory.server_id) != Result::kSuccess) return false;
  return begin(client, config, factory, unloaded);
}

// The host hears of a give-up even while it has not asked for the status lines.
constexpr const char* kForceExit = "FORCE_EXIT";

// The maker's agent disables itself as a host would and ends its session as a De-register does.
// 0 once the disable is queued.
int give_up_maker() {
  const int disabled = send_primitive(AgentId::kVlq, PrimitiveCode::kDisableReq, HandleRequest{});
  if (disabled != 0) {
    if (disabled == kPrimitiveNoMemory) {
      LWM2M_ERROR("Error sending disable request. HEAP ERR");
    } else {
      LWM2M_ERROR("Error sending disable request");
    }
    return -1;
  }
  // The disable has gone: a second one on the next turn would only be refused, so a lost
  // indication is left to the client's own De-register, whose end says the same.
  const int deregistered = send_primitive(AgentId::kVlq, PrimitiveCode::kDeregisteredInd,
                                          ServerInfo{ServerEvent::kDeregistered, 0});
  if (deregistered == kPrimitiveNoMemory) {
    LWM2M_ERROR("Error sending dereg request. HEAP ERR");
  } else if (deregistered != 0) {
    LWM2M_ERROR("Error sending deregister request");
  }
  if (AgentEvents* events = agent_events()) {
    events->status(AgentId::kVlq, kForceExit, std::nullopt, true);
  }
  return 0;
}

// A client that has used up its DTLS alerts or bootstrap attempts, or a context that does not
// come up, stops an operator's agent: retrying would only repeat what was refused. The maker's
// agent keeps its task, since a host or program may enable it again.
bool give_up(AgentId id) {
  LWM2M_ERROR("!!!CLIENT CRITICAL CONDITION!!! Give up and stop the client");
  if (id == AgentId::kVlq) return give_up_maker() == 0;
  if (id >= AgentId::kCommon) return false;
  update_apn_profile_once(id);
  if (set_required_action(nullptr, Action::kStopping) == 0) return true;
  LWM2M_ERROR("Error deactivating TASK %X [%d]", 0, static_cast<int>(id));
  return false;
}

// The sockets move onto the context once it has come up again.
void follow_context(Lwm2mClient& client) {
  if (!context_notify()) return;
  if (Lwm2mClient_RebindSockets(client, task_cid())) {
    set_context_notify(nullptr, false);
  } else {
    LWM2M_WARNING("Sockets not moved onto cid %d", task_cid());
  }
}

// True once the agent has been asked to stop and the client has stopped.
bool follow_required_action(Lwm2mClient& client) {
  const Action current = agent::current_action();
  if (required_action() == Action::kStopping && current != Action::kStopping) {
    LWM2M_INFO("Terminating task %p... ", static_cast<void*>(kvax_os_taskGetId()));
    Lwm2mClient_Stop(client);
    set_current_action(nullptr, Action::kStopping);
    return true;
  }
  return current == Action::kStopping || current == Action::kClientDestroyed;
}

// Power saving taken as off when the service cannot say.
bool maker_power_saving() {
  const std::optional<bool> enabled = power_saving_state();
  if (!enabled) LWM2M_ERROR("varlo_lwm2m_utils_psm_get_psm_enabled Error");
  return enabled.value_or(false);
}

// The maker's agent is idle until a host or program enables it, or until it enables itself when
// it comes back from power saving enabled.
void wait_for_enable(AgentHost& host, AgentId id, const kvax::EventFlags& flags) {
  LWM2M_INFO("Waiting for primitive! evtHndl=0x%p mask=0x%X", static_cast<const void*>(&flags),
             kPrimitiveFlags);
  const bool power_saving = maker_power_saving();
  const bool flag_present = kvax::fs::exists(kEnableFlagFile);
  LWM2M_INFO(flag_present ? "file lwm2m_enabled is present" : "file lwm2m_enabled is not present");
  if (power_saving && flag_present) {
    LWM2M_INFO("PSM is enabled and file lwm2m_enabled is present...");
    send_primitive(id, PrimitiveCode::kEnableReq, EnableRequest{});
  }
  for (;;) {
    const std::optional<uint32_t> seen = flags.wait(kPrimitiveFlags);
    if (!seen) {
      LWM2M_ERROR("varlo_lwm2m_utils_wait_resource_ready fail");
      continue;
    }
    // Every request that came meanwhile is answered, not only the first.
    while (handle_next_primitive(host.machine(), id)) {
    }
    if (*seen & kEnableQueuedFlag) {
      LWM2M_INFO("Enable PRIM received (mask=0x%X)! Start the engine!", *seen);
      return;
    }
  }
}

// What the agent loop keeps from one turn to the next.
struct LoopState {
  // The agent works for its server, and its context is kept up. A deregistering agent has
  // stopped working but keeps the context that it has, or its De-register would never leave.
  bool wanted = false;
  bool keeps_context = false;
  bool handles_enabled = false;
  // Failed attempts at the profile's handles, and the result of the last one.
  int handle_attempts = 0;
  int handles_result = -1;
  bool give_up_armed = true;
  uint32_t context_up_turns = 0;
};

// The maker's agent: a deregistration that its machine asks for, and a context that stays up
// while the agent is disabled.
void maker_turn(Lwm2mClient& client, const Lwm2mClientConfig& config, AgentHost& host,
                Connection& connection, LoopState& loop) {
  Lwm2mStateMachine& machine = host.machine();
  if (machine.force_deregistration()) {
    LWM2M_INFO("DEREGISTER to be forced!");
    Lwm2mClient_Deregister(client);
  }
  // The client takes the messages later in this turn; an idle session rings for them first.
  if (host.sms_waiting() &&
      send_primitive(static_cast<AgentId>(config.agent_id), PrimitiveCode::kSmsPushInd) != 0) {
    LWM2M_ERROR("SMS_PUSH_IND not sent");
  }
  if (machine.is_enabled() || !connection.active()) {
    loop.context_up_turns = 0;
  } else if (++loop.context_up_turns > config.dm_max_attempts) {
    LWM2M_INFO("Ctx is up! Should be deactivated...");
    if (connection.take_down() != kActivationFailed) loop.context_up_turns = 0;
  }
}

// An operator's agent opens its profile's handles once it runs, trying a few turns more when they
// do not open.
void enable_operator_handles(ProfileHandles& handles, LoopState& loop) {
  if (loop.handles_result == 0 || loop.handle_attempts >= kHandleAttempts) return;
  loop.handles_result = handles.enable();
  if (loop.handles_result != 0) ++loop.handle_attempts;
}

// Brings the context and the profile's handles in line with whether the agent wants to work.
void align_with_machine(Lwm2mClient& client, const Lwm2mClientConfig& config, AgentHost& host,
                        Connection& connection, ProfileHandles& handles, LoopState& loop) {
  const Lwm2mStateMachine& machine = host.machine();
  loop.keeps_context =
      static_cast<AgentId>(config.agent_id) == AgentId::kVlq && machine.is_enabled();
  loop.wanted = loop.keeps_context && !machine.is_deregistering();
  if (loop.wanted == loop.handles_enabled) return;
  LWM2M_INFO("Task changed status...");
  if (loop.handle_attempts == 0 && loop.wanted && !connection.active()) {
    LWM2M_INFO("Ctx down. It should be activated again!");
    connection.bring_up();
  } else if (loop.handle_attempts == 0 && !loop.keeps_context && connection.active()) {
    LWM2M_INFO("Ctx up. It should be deactivated!");
    connection.take_down();
  }
  int result = 0;
  if (loop.wanted) {
    LWM2M_INFO("Enabling handles...");
    Lwm2mClient_ResetDtlsAlerts(client);
    result = handles.enable();
    loop.give_up_armed = true;
  } else {
    handles.disable();
  }
  // Handles that will not open do not keep the agent from its work for ever.
  if (result == 0 || loop.handle_attempts > kHandleAttempts) {
    loop.handle_attempts = 0;
    set_command_availability(1);
    loop.handles_enabled = loop.wanted;
  } else {
    ++loop.handle_attempts;
  }
}

// Keeps the context up and steps the client until the agent is asked to stop. Whatever touches
// the client holds its turn, since the modem side's hooks call in from another task.
void run_loop(Lwm2mClient& client, const Lwm2mClientConfig& config, AgentHost& host,
              Connection& connection, ProfileHandles& handles) {
  const auto id = static_cast<AgentId>(config.agent_id);
  const bool maker = config.profile == Profile::kVarlo;
  Lwm2mAgentRecord* record = agent_record();
  if (!record) return;
  const bool enabled = maker && host.machine().is_enabled();
  LoopState loop{.wanted = enabled, .keeps_context = enabled};
  for (;;) {
    connection.refresh();
    const int activation = loop.wanted || !maker ? connection.keep_up() : 0;
    if (!maker) enable_operator_handles(handles, loop);
    kvax::ScopedLock turn(record->client_turn);
    follow_context(client);
    if (activation == kActivationFailed && loop.give_up_armed) {
      loop.give_up_armed = !give_up(id);
      if (loop.give_up_armed) LWM2M_ERROR("Error deactivating agent");
    }
    if (required_action() == Action::kRunning) {
      handle_next_primitive(host.machine(), id);
      if (maker) maker_turn(client, config, host, connection, loop);
      align_with_machine(client, config, host, connection, handles, loop);
    }
    if (!Lwm2mClient_ClientRunOutState(client)) {
      Lwm2mClient_RunOnce(client);
      xml::poll_observations(client);
    } else if (loop.give_up_armed) {
      loop.give_up_armed = !give_up(id);
    }
    if (follow_required_action(client)) return;
    turn.unlock();
    kvax::sleep_ms(kLoopPeriodMs);
  }
}

// The objects that the client core does not hold itself: the modem's, the Firmware Update object
// of the profiles that update by it, and those that programs describe.
void define_objects(Lwm2mClient& client, const Lwm2mClientConfig& config, Profile profile,
                    objects::ModemObjects& modem_objects, objects::FirmwareUpdate& firmware_update,
                    const Vector<FilePath>& unloaded) {
  objects::define_modem_objects(client, modem_objects);
  if (objects::FirmwareUpdate::is_offered(profile) && !firmware_update.declare(client, profile)) {
    LWM2M_ERROR("Firmware Update object not declared");
  }
  if (!xml::load_custom_configuration(client, static_cast<AgentId>(config.agent_id), unloaded)) {
    LWM2M_ERROR("Failed to load custom configuration. TaskID %d [%X].", config.agent_id, 0);
  }
}

}  // namespace

void lwm2m_agent_main(const char* config_path) {
  Lwm2mClientConfig* config = load_and_activate(config_path);
  if (!config) {
    release_agent_record();
    return;
  }
  const auto id = static_cast<AgentId>(config->agent_id);
  kvax::EventFlags primitive_flags;
  if (!primitive_flags.create("OSEV7")) LWM2M_ERROR("KVAX_OS_EV_ATTR init failed!");
  set_task_primitive_flags(nullptr, &primitive_flags);
  Connection connection(config->apn_class);
  connection.refresh();
  AgentHost host(*config, connection);
  UdpSocket socket;
  CoapBinding binding(host, socket);
  Lwm2mClient* client = Lwm2mClient_Allocate(host, binding);
  host.attach(client);
  set_client(client);
  setDestroyCB(nullptr, [] { set_current_action(nullptr, Action::kClientDestroyed); });
  register_file_hooks();
  if (AgentEvents* events = agent_events()) events->started(id, host.machine());
  RadioWindowHost radio_window;
  SmsManagerCounter sms_received;
  objects::ModemObjects modem_objects(host.settings.profile, config->apn_class, &radio_window,
                                      &sms_received);
  objects::FirmwareUpdate firmware_update;
  // Freed after the client, whose handlers use them.
  objects::InstalledObjects installed;
  Vector<FilePath> unloaded;
  if (client && set_up(*client, *config, unloaded)) {
    init_primitive_queue(id);
    objects::install_objects({*client, *config}, installed);
    define_objects(*client, *config, host.settings.profile, modem_objects, firmware_update,
                   unloaded);
    unloaded = {};
    if (!host.machine().always_on()) wait_for_enable(host, id, primitive_flags);
    set_context_notify(nullptr, true);
    ProfileHandles handles(host.settings.profile, firmware_update);
    run_loop(*client, *config, host, connection, handles);
    release_primitive_queue(id);
  } else {
    LWM2M_ERROR("Failed to register lwm2m for task %p... ",
                static_cast<void*>(kvax_os_taskGetId()));
  }
  if (client) xml::unload_custom_configuration(*client, id);
  if (AgentEvents* events = agent_events()) events->stopped(id);
  set_task_primitive_flags(nullptr, nullptr);
  connection.drop();
  if (Lwm2mAgentRecord* record = agent_record()) {
    // A hook that holds the client's turn finishes before the client goes.
    const kvax::ScopedLock turn(record->client_turn);
    set_client(nullptr);
  }
  Lwm2mClient_Free(client);
  set_current_action(nullptr, Action::kStopping);
}

}  // namespace lwm2m::agent
