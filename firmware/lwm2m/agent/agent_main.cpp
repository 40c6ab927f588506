#include "lwm2m/agent/agent_main.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "kvax/info/device_credentials.h"
#include "kvax/os/heap.h"
#include "kvax/os/task.h"
#include "kvax/secure_ms/credentials.h"
#include "kvax/trace.h"
#include "lwm2m/agent/connectivity.h"
#include "lwm2m/agent/credentials.h"
#include "lwm2m/agent/device_services.h"
#include "lwm2m/agent/file_hooks.h"
#include "lwm2m/agent/locks.h"
#include "lwm2m/agent/start.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/client/client.h"
#include "lwm2m/coap/binding.h"
#include "lwm2m/coap/udp_socket.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

constexpr uint32_t kLoopPeriodMs = 500;
constexpr const char* kListenAddress = "0.0.0.0";
constexpr int kBootstrapTraceLevel = 3;
constexpr int kActivationFailed = -1;
constexpr size_t kImeiLength = 15;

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

// What the client asks of its agent, answered from the task table and the connection.
class AgentHost final : public Agent {
 public:
  AgentHost(const Lwm2mClientConfig& config, Connection& connection) : connection_(connection) {
    settings = settings_of(config);
  }

  bool is_context_active() override { return connection_.active(); }
  bool may_use_network() override {
    return connection_.active() && check_radio_state() != RadioState::kInside;
  }
  uint8_t cid() override { return connection_.cid(); }
  Action current_action() override { return agent::current_action(); }
  Action required_action() override { return agent::required_action(); }
  int64_t action_changed_at() override { return current_action_time(); }
  void on_destroyed() override { set_current_action(nullptr, Action::kClientDestroyed); }
  void report_status(const char* text, std::optional<uint16_t> server, bool) override {
    LWM2M_INFO("Client status %s (server %d)", text, server ? *server : -1);
  }

 private:
  Connection& connection_;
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

// The server comes from the value files when they name one; otherwise from the configuration.
ServerUri server_uri(Lwm2mClient& client, Lwm2mClientConfig& config) {
  const RestoredState restored = Lwm2mClient_RestoreFromFiles(client);
  if (!restored.server_uri.empty()) config.boot_server_uri.assign(restored.server_uri.view());
  ServerUri uri = bootstrap_server_uri(config.boot_server_uri.view(), config.dtls_enabled);
  LWM2M_INFO("Server URI: %s", uri.c_str());
  return uri;
}

// What the module says about itself, for the profiles whose names and keys come from it. The
// texts live as long as this.
class ModuleIdentity {
 public:
  explicit ModuleIdentity(Profile profile) {
    if (!needs_device_identity(profile)) return;
    if (const auto imei = info_.serial_number()) imei_.assign(*imei);
    terminal_id_.reset(kvax_devcred_for_lwm2m_ids());
    device_.imei = imei_;
    device_.terminal_id = text_of(terminal_id_);
    if (profile == Profile::kVarlo) read_maker_keys();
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
      if (kvax::secure_ms::kq_perso_vlq_lwm2m_keys(&personal_) != 1) {
        LWM2M_ERROR("varlo_get_psk_info: kq_perso_vlq_lwm2m_keys FAILED");
        personal_ = {};
      }
      device_.bootstrap_identity = personal_.dtls_identity;
      device_.bootstrap_key = personal_.dtls_psk;
      return;
    }
    bootstrap_identity_.reset(kvax_devcred_bs_identity());
    bootstrap_key_.reset(kvax_devcred_bs_key());
    device_.bootstrap_identity = text_of(bootstrap_identity_);
    device_.bootstrap_key = text_of(bootstrap_key_);
  }

  InfoService info_;
  util::FixedText<kImeiLength> imei_;
  kvax::Credential terminal_id_;
  kvax::Credential bootstrap_identity_;
  kvax::Credential bootstrap_key_;
  kvax::secure_ms::Lwm2m_KqVlq_bs_T personal_{};
  DeviceIdentity device_;
};

bool set_up(Lwm2mClient& client, Lwm2mClientConfig& config) {
  const ModuleIdentity module(config.profile);
  const std::optional<EndpointName> endpoint = endpoint_name(config, module.device());
  if (!endpoint) {
    LWM2M_ERROR("Endpoint name not available for this profile");
    return false;
  }
  const std::optional<Credentials> credentials =
      profile_credentials(config, endpoint->view(), module.device());
  if (!credentials) {
    LWM2M_ERROR("Credentials not available for this profile");
    return false;
  }
  Lwm2mClient_SetTraceLevel(config.lwm2m_debug_level ? config.lwm2m_debug_level
                                                     : kBootstrapTraceLevel);
  Lwm2mClient_SetDefaultContentType(client, ContentType::kTlv);
  Lwm2mClient_SetEndpointClientName(client, endpoint->view());
  if (working_path().empty()) {
    LWM2M_WARNING("Working path not set: impossible to save for data persistence");
  } else {
    Lwm2mClient_SetWorkingPath(client, working_path());
  }
  const ServerUri uri = server_uri(client, config);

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
  if (Lwm2mClient_GetWorkingDirectoryState(client) == WorkingDirectory::kNone) {
    LWM2M_WARNING("Error in path resolving");
  }
  if (Lwm2mClient_LoadBootstrapInfo(client, factory) != Result::kSuccess) return false;
  Lwm2mClient_WriteToFileEnable(client, true);
  return true;
}

// A client that has used up its DTLS alerts or bootstrap attempts, or a context that does not
// come up, stops an operator's agent: retrying would only repeat what was refused. The maker's
// agent keeps its task, since a host or program may enable it again.
bool give_up(AgentId id) {
  LWM2M_ERROR("!!!CLIENT CRITICAL CONDITION!!! Give up and stop the client");
  if (id == AgentId::kVlq) return true;
  if (id >= AgentId::kCommon) return false;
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

// Keeps the context up and steps the client until the agent is asked to stop. Whatever touches
// the client holds its turn, since the modem side's hooks call in from another task.
void run_loop(Lwm2mClient& client, const Lwm2mClientConfig& config, Connection& connection) {
  const auto id = static_cast<AgentId>(config.agent_id);
  Lwm2mAgentRecord* record = agent_record();
  if (!record) return;
  bool give_up_armed = true;
  for (;;) {
    connection.refresh();
    const int activation = connection.keep_up();
    kvax::ScopedLock turn(record->client_turn);
    follow_context(client);
    if (activation == kActivationFailed && give_up_armed) {
      give_up_armed = !give_up(id);
      if (give_up_armed) LWM2M_ERROR("Error deactivating agent");
    }
    if (!Lwm2mClient_ClientRunOutState(client)) {
      Lwm2mClient_RunOnce(client);
    } else if (give_up_armed) {
      give_up_armed = !give_up(id);
    }
    if (follow_required_action(client)) return;
    turn.unlock();
    kvax::sleep_ms(kLoopPeriodMs);
  }
}

}  // namespace

void lwm2m_agent_main(const char* config_path) {
  Lwm2mClientConfig* config = load_and_activate(config_path);
  if (!config) {
    release_agent_record();
    return;
  }
  Connection connection(config->apn_class);
  connection.refresh();
  AgentHost host(*config, connection);
  UdpSocket socket;
  CoapBinding binding(host, socket);
  Lwm2mClient* client = Lwm2mClient_Allocate(host, binding);
  set_client(client);
  register_file_hooks();
  if (client && set_up(*client, *config)) {
    run_loop(*client, *config, connection);
  } else {
    LWM2M_ERROR("Client set-up failed. Agent %d ends.", config->agent_id);
  }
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
