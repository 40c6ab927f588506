// The agent's lines carry one name in the trace, whichever of its files they come from.
#define LWM2M_LOG_SOURCE "agent_main.cpp"

#include "lwm2m/agent/agent_setup.h"

#include <array>
#include <cstdlib>

#include "kvax/info/device_credentials.h"
#include "kvax/os/heap.h"
#include "kvax/secure_ms/credentials.h"
#include "lwm2m/agent/agent_main.h"
#include "lwm2m/agent/agent_settings.h"
#include "lwm2m/agent/carrier_credentials.h"
#include "lwm2m/agent/credentials.h"
#include "lwm2m/agent/device_services.h"
#include "lwm2m/agent/locks.h"
#include "lwm2m/agent/start.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

constexpr const char* kListenAddress = "0.0.0.0";
constexpr int kBootstrapTraceLevel = 3;
constexpr size_t kImeiLength = 15;
constexpr size_t kModelMax = 31;
constexpr size_t kImsiMax = 15;
// EP_NAME_MODE: the VZW name carries the MSISDN.
constexpr uint8_t kNameWithMsisdn = 1;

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

}  // namespace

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

}  // namespace lwm2m::agent
