// The Security and Server instances that the client makes from what the factory has given it.
#include "lwm2m/client/core.h"

namespace lwm2m {
namespace {

constexpr int32_t kPskMode = 0;
constexpr int32_t kAccountTimeoutSeconds = 60;
constexpr int32_t kFactoryHoldOffSeconds = 30;

bool is_carrier_profile(const Lwm2mCoreContext& core) {
  return core.settings.profile == Profile::kVzw;
}

void log_information(const BootstrapInformation& info) {
  CORE_DEBUG("ServerURI            : %s\n", info.server_uri.c_str());
  CORE_DEBUG("SecurityMode         : %d\n", info.security_mode);
  CORE_DEBUG("PublicKey            : %s\n", info.psk_identity.c_str());
  CORE_DEBUG("ServerID             : %d\n", info.server_id);
  CORE_DEBUG("HoldOffTime          : %d\n", kFactoryHoldOffSeconds);
  CORE_DEBUG("ShortServerID        : %d\n", info.server_id);
  CORE_DEBUG("Binding              : %s\n", info.binding.c_str());
  CORE_DEBUG("LifeTime             : %u\n", info.lifetime);
  CORE_DEBUG("DisableTimeout       : %u\n", info.disable_timeout);
  CORE_DEBUG("DefaultMinimumPeriod : %d\n", info.default_min_period);
  CORE_DEBUG("DefaultMaximumPeriod : %d\n", info.default_max_period);
  CORE_DEBUG("NotificationStoringWhenDisabledOrOffline : %d\n", info.notification_storing);
}

// A bootstrap server or a management server has chosen the identity that the files hold.
bool keeps_restored_identity(Lwm2mCoreContext& core, const Path& account) {
  const WorkingDirectory directory = working_directory(core);
  Value identity;
  Lwm2mCore_ReadValue(core, account.child(security::kIdentity).child(0), identity);
  return core.settings.operator_directory_mode && !identity.empty() &&
         (directory == WorkingDirectory::kBootstrap || directory == WorkingDirectory::kCurrent);
}

// Files installed on every module alike cannot hold the credentials of this one.
bool complete_restored_account(Lwm2mCoreContext& core, const Path& account,
                               const BootstrapInformation& info) {
  bool whole = true;
  if (keeps_restored_identity(core, account)) {
    CORE_DEBUG("skipping saving the LWM2M_OBJ_SECURITY_PUBLIC_KEY");
  } else {
    whole &= fill_instance(core, account, {{security::kIdentity, info.psk_identity.view()}});
  }
  if (const auto status = read_status_file(core); status && !status->is_bootstrap_server) {
    whole &= fill_instance(core, account, {{security::kServerUri, status->uri.view()}});
  }
  if (is_carrier_profile(core) && !core.settings.operator_psk.empty()) {
    Value key;
    whole &= decode_key(core.settings.operator_psk, key) &&
             set_secret_key(core, account.instance, key.bytes());
  }
  return whole;
}

bool write_account(Lwm2mCoreContext& core, const Path& account, const BootstrapInformation& info) {
  using namespace security;
  bool whole = fill_instance(core, account,
                             {{kServerUri, info.server_uri.view()},
                              {kBootstrapServer, ValueView::of(false)},
                              {kSecurityMode, ValueView::of(info.security_mode)},
                              {kIdentity, info.psk_identity.view()},
                              {kShortServerId, ValueView::of(int32_t{info.server_id})},
                              {kHoldOffTime, ValueView::of(kFactoryHoldOffSeconds)}});
  whole &= set_secret_key(core, account.instance, util::as_bytes(info.psk_key));
  if (const auto& number = core.settings.dm_server_sms_num; !number.empty()) {
    CORE_INFO("SMS number configured: %s", number.c_str());
    whole &= fill_instance(core, account, {{kSmsNumber, number.view()}});
  }
  return whole;
}

bool write_server(Lwm2mCoreContext& core, const Path& instance, const BootstrapInformation& info) {
  using namespace server;
  if (!ensure_exists(core, instance)) return false;
  // A lifetime that is too short was configured before the creation raised it.
  const uint32_t lifetime = std::max(info.lifetime, lifetime_lower_bound(core.settings));
  const bool whole =
      fill_instance(core, instance,
                    {{kShortServerId, ValueView::of(int32_t{info.server_id})},
                     {kLifetime, ValueView::of(lifetime)},
                     {kDefaultMinPeriod, ValueView::of(info.default_min_period)},
                     {kDefaultMaxPeriod, ValueView::of(info.default_max_period)},
                     {kDisableTimeout, ValueView::of(info.disable_timeout)},
                     {kNotificationStoring, ValueView::of(info.notification_storing)},
                     {kBinding, info.binding.view()}});
  if (Lwm2mServerEntry* entry = find_server(core, info.server_id)) {
    entry->state = RegistrationState::Register;
  }
  return whole;
}

}  // namespace

bool create_factory_account(Lwm2mCoreContext& core, int32_t instance, std::string_view uri) {
  using namespace security;
  const Path account = {kSecurityObject, instance};
  return fill_instance(core, account,
                       {{kServerUri, uri},
                        {kBootstrapServer, ValueView::of(true)},
                        {kSecurityMode, ValueView::of(kPskMode)},
                        {kIdentity},
                        {kServerPublicKey},
                        {kSecretKey},
                        {kSmsKeyParameters},
                        {kSmsSecretKeys},
                        {kSmsNumber},
                        {kShortServerId, ValueView::of(kBootstrapServerId)},
                        {kHoldOffTime, ValueView::of(0)},
                        {kAccountTimeout, ValueView::of(kAccountTimeoutSeconds)}}) &&
         (!is_carrier_profile(core) ||
          fill_instance(core, account,
                        {{kCarrier, ValueView::of(0), kHoldOffTimer},
                         {kCarrier, ValueView::of(true), kIsBootstrapped}}));
}

bool BootstrapInformation_Apply(Lwm2mCoreContext& core, const BootstrapInformation& info,
                                Vector<FilePath>* unloaded) {
  CORE_DEBUG("BootstrapInformation_Apply");
  log_information(info);
  const Path account = {kSecurityObject, core.object_tree.free_id({kSecurityObject}, 1)};
  if (!ensure_exists(core, account)) return false;
  for (const int32_t resource :
       {security::kSmsNumber, security::kShortServerId, security::kHoldOffTime}) {
    if (!ensure_exists(core, account.child(resource))) return false;
  }
  CORE_DEBUG("DM######################################################\n");
  core.bootstrap.from_factory = true;
  if (restore_working_directory(core, unloaded)) {
    return complete_restored_account(core, account, info);
  }
  const bool account_written = write_account(core, account, info);
  return write_server(core, {kServerObject, account.instance}, info) && account_written;
}

}  // namespace lwm2m
