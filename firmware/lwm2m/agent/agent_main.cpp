#include "lwm2m/agent/agent_main.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "kvax/os/heap.h"
#include "kvax/os/task.h"
#include "kvax/pdp.h"
#include "kvax/sys/sys.h"
#include "kvax/trace.h"
#include "lwm2m/agent/credentials.h"
#include "lwm2m/agent/locks.h"
#include "lwm2m/agent/sms_push.h"
#include "lwm2m/agent/start.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/api/session.h"
#include "lwm2m/api/status_text.h"
#include "lwm2m/client/client.h"
#include "lwm2m/coap/binding.h"
#include "lwm2m/coap/udp_socket.h"
#include "lwm2m/common/log.h"
#include "lwm2m/objects/firmware_update.h"
#include "lwm2m/objects/modem/connectivity_set.h"
#include "lwm2m/objects/registry.h"
#include "lwm2m/xml/custom_objects.h"
#include "lwm2m/xml/service_mgmt.h"

namespace lwm2m::agent {
namespace {

constexpr uint32_t kLoopPeriodMs = 500;
constexpr const char* kListenAddress = "0.0.0.0";
constexpr int kBootstrapTraceLevel = 3;
// A context that has not come up after this many turns is asked for again.
constexpr int kTurnsPerActivation = 20;
constexpr uint8_t kNoCid = 0;

// The data context of the agent's APN class, brought up while the agent needs it.
class Connection {
 public:
  Connection() { kvax_pdp_init(&pdp_, on_event, nullptr); }
  ~Connection() {
    if (pdp_) kvax_pdp_deinit(pdp_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  uint8_t cid() const { return cid_; }
  bool active() const { return active_; }
  // True once after the context has come up, when the sockets must move onto it.
  bool take_came_up() { return std::exchange(came_up_, false); }

  // One turn of the loop: find the class's cid, then ask for the context until it is up.
  void keep_up(uint8_t apn_class) {
    if (!pdp_) return;
    if (cid_ == kNoCid && kvax_pdp_apnclass2cid(pdp_, apn_class, &cid_) != KVAX_SUCCESS) {
      cid_ = kNoCid;
      return;
    }
    uint8_t up = 0;
    const bool was_active = active_;
    active_ = kvax_pdp_get_status(pdp_, cid_, &up) == KVAX_SUCCESS && up;
    if (active_ && !was_active) came_up_ = true;
    if (active_) {
      turns_waited_ = 0;
      return;
    }
    if (turns_waited_++ % kTurnsPerActivation != 0) return;
    LWM2M_INFO("Ctx down. It should be activated again!");
    kvax_pdp_activate(pdp_, cid_, nullptr, nullptr, nullptr, KVAX_PDP_IPV4);
  }

  void drop() {
    if (pdp_ && active_) kvax_pdp_deactivate(pdp_, cid_);
    active_ = false;
  }

 private:
  static void on_event(KVAX_PDP_HANDLE, uint32_t event, uint8_t cid, void*) {
    LWM2M_DEBUG("Lwm2mPDPCallback entry pdp event %d, cid %d", static_cast<int>(event), cid);
  }

  KVAX_PDP_HANDLE pdp_ = nullptr;
  uint8_t cid_ = kNoCid;
  bool active_ = false;
  bool came_up_ = false;
  int turns_waited_ = 0;
};

// What the client asks of its agent, answered from the task table, the connection and the
// session's state machine.
class AgentHost final : public Agent {
 public:
  AgentHost(const Lwm2mClientConfig& config, Connection& connection, api::AgentSession& session)
      : connection_(connection),
        session_(session),
        agent_(static_cast<AgentId>(config.agent_id)),
        sms_descriptor_(sms_push_register()) {
    settings = settings_of(config);
    LWM2M_INFO("SMS handle #%d", sms_descriptor_.value_or(-1));
  }
  ~AgentHost() override {
    if (sms_descriptor_) sms_push_release(*sms_descriptor_);
  }
  AgentHost(const AgentHost&) = delete;
  AgentHost& operator=(const AgentHost&) = delete;

  bool is_enabled() override { return session_.machine().is_enabled(); }
  bool is_deregistering() override { return session_.machine().is_deregistering(); }
  std::optional<uint32_t> guard_seconds() override { return session_.guard_seconds(); }
  bool indicate(const Indication& indication) override { return session_.indicate(indication); }
  void on_registered() override { session_.registered(); }
  int on_value_changed(const Path& path) override { return session_.value_changed(path); }
  bool is_context_active() override { return connection_.active(); }
  bool may_use_network() override {
    return connection_.active() && session_.machine().may_use_network();
  }
  uint8_t cid() override { return connection_.cid(); }
  Action current_action() override { return agent::current_action(); }
  Action required_action() override { return agent::required_action(); }
  int64_t action_changed_at() override { return current_action_time(); }
  void report_status(const char* text, std::optional<uint16_t> server, bool forced) override {
    LWM2M_INFO("Client status %s (server %d)", text, server ? *server : -1);
    Lwm2mClient* own = agent::client();
    if (server && own) {
      api::send_server_status(*own, text, *server, forced);
    } else if (!server) {
      api::send_agent_status(text, forced);
    }
  }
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
    return xml::custom_value_known(agent_, path);
  }
  bool varlo_lwm2m_get_custom(const Path& path, Value& out) override {
    return xml::custom_value(agent_, path, out);
  }
  void create_instance(const Path& path) override { xml::create_custom_instance(client(), path); }
  void restart_module() override { kvax_sys_reboot(); }
  bool is_dynamic_object(int32_t object) override {
    return xml::is_custom_object(client(), object);
  }

 private:
  Connection& connection_;
  api::AgentSession& session_;
  AgentId agent_;
  std::optional<int> sms_descriptor_;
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

bool set_up(Lwm2mClient& client, Lwm2mClientConfig& config) {
  const std::optional<EndpointName> endpoint = configured_endpoint_name(config);
  if (!endpoint) {
    LWM2M_ERROR("Endpoint name not available for this profile");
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
  const Credentials credentials = configured_credentials(config, endpoint->view());
  const ServerUri uri = server_uri(client, config);

  BootstrapInformation factory;
  factory.server_id =
      static_cast<uint16_t>(std::strtoul(config.boot_short_server_id.c_str(), nullptr, 10));
  factory.server_uri.assign(uri.view());
  factory.security_mode = config.boot_security_mode;
  factory.psk_identity.assign(credentials.identity.view());
  std::array<uint8_t, kPskKeyBytesMax> key{};
  const util::MutableBytes key_view = key_bytes(credentials.key.view(), key);
  factory.psk_key.assign(
      std::string_view(reinterpret_cast<const char*>(key_view.data()), key_view.size()));
  factory.lifetime = config.dm_lifetime;
  factory.disable_timeout = config.dm_disable_timeout;
  factory.notification_storing = config.dm_notification_storing;
  factory.binding.assign(config.dm_binding_mode.view());
  Lwm2mClient_SetDtlsPsk(client, util::as_bytes(credentials.identity.view()), key_view);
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

// A client that has used up its DTLS alerts or bootstrap attempts stops its agent: retrying
// would only repeat what the server refused.
bool give_up() {
  LWM2M_ERROR("!!!CLIENT CRITICAL CONDITION!!! Give up and stop the client");
  if (set_required_action(nullptr, Action::kStopping) == 0) return true;
  LWM2M_ERROR("Error deactivating agent");
  return false;
}

// Keeps the context up and steps the client until the agent is asked to stop.
void run_loop(Lwm2mClient& client, const Lwm2mClientConfig& config, Connection& connection,
              api::AgentSession& session) {
  bool give_up_armed = true;
  for (;;) {
    // The maker's agent keeps a context only while it is enabled, up to its deregistration.
    if (session.machine().is_enabled()) {
      connection.keep_up(config.apn_class);
    } else {
      connection.drop();
    }
    if (connection.take_came_up() && !Lwm2mClient_RebindSockets(client, connection.cid())) {
      LWM2M_WARNING("Sockets not moved onto cid %d", connection.cid());
    }
    session.turn();
    if (!Lwm2mClient_ClientRunOutState(client)) {
      xml::poll_observations(client);
      Lwm2mClient_RunOnce(client);
    } else if (give_up_armed) {
      give_up_armed = !give_up();
    }
    const Action current = agent::current_action();
    if (required_action() == Action::kStopping && current != Action::kStopping) {
      LWM2M_INFO("Terminating task %x... ", 0);
      Lwm2mClient_Stop(client);
      set_current_action(nullptr, Action::kStopping);
    }
    if (current == Action::kClientDestroyed) return;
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
  Connection connection;
  // Only the maker's agent waits for a host or program to enable it.
  api::AgentSession session(static_cast<AgentId>(config->agent_id),
                            config->profile != Profile::kVarlo);
  AgentHost host(*config, connection, session);
  UdpSocket socket;
  CoapBinding binding(host, socket);
  objects::ModemObjects modem_objects(host.settings.profile, config->apn_class);
  objects::FirmwareUpdate firmware_update;
  Lwm2mClient* client = Lwm2mClient_Allocate(host, binding);
  set_client(client);
  session.attach(client);
  if (!session.open()) LWM2M_ERROR("Agent %d has no primitive queue", config->agent_id);
  // Freed after the client, whose handlers use them.
  objects::InstalledObjects installed;
  if (client && set_up(*client, *config)) {
    objects::install_objects({*client, *config}, installed);
    objects::define_modem_objects(*client, modem_objects);
    if (objects::FirmwareUpdate::is_offered(host.settings.profile) &&
        !firmware_update.declare(*client, host.settings.profile)) {
      LWM2M_ERROR("Firmware Update object not declared");
    }
    if (!xml::load_custom_configuration(*client, static_cast<AgentId>(config->agent_id))) {
      LWM2M_ERROR("Failed to load custom configuration. TaskID %d [%X].", config->agent_id, 0);
    }
    if (!session.machine().always_on()) session.wait_for_enable();
    run_loop(*client, *config, connection, session);
  } else {
    LWM2M_ERROR("Client set-up failed. Agent %d ends.", config->agent_id);
  }
  connection.drop();
  set_client(nullptr);
  if (client) xml::unload_custom_configuration(*client, static_cast<AgentId>(config->agent_id));
  Lwm2mClient_Free(client);
  set_current_action(nullptr, Action::kStopping);
}

}  // namespace lwm2m::agent
