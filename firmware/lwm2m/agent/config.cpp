#include "lwm2m/agent/config.h"

#include <ini.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "kvax/fs.h"
#include "kvax/fs/file.h"
#include "kvax/os/sync.h"
#include "lwm2m/agent/locks.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

using Config = Lwm2mClientConfig;

// A configuration is a page of text; anything larger is not one.
constexpr size_t kConfigFileMax = 16 * 1024;
constexpr std::string_view kMaskedSecret = "********";
constexpr std::string_view kLineEnd = "\r\n";

constexpr std::string_view kGeneral = "GENERAL";
constexpr std::string_view kSecurity = "SECURITY_OBJECT";
constexpr std::string_view kServer = "SERVER_OBJECT";
constexpr std::string_view kMisc = "MISC_OBJECTS";
constexpr std::string_view kPower = "POWER";
constexpr std::string_view kCarrierKeys = "CARRIER_KEYS";
// The sections that a written file holds.
constexpr std::string_view kWrittenSections[] = {kGeneral, kSecurity, kServer};

// Numbers are accepted from the most negative signed to the largest unsigned 32-bit value.
constexpr int64_t kLargestNumber = UINT32_MAX;
constexpr int64_t kSmallestNumber = INT32_MIN;

template <typename T>
struct MemberOf;
template <typename C, typename T>
struct MemberOf<T C::*> {
  using type = T;
};

template <typename T>
inline constexpr bool kIsText = false;
template <size_t N>
inline constexpr bool kIsText<util::FixedText<N>> = true;

template <typename T>
constexpr ValueType value_type_of() {
  static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(uint32_t));
  constexpr bool is_signed = std::is_signed_v<T>;
  if constexpr (sizeof(T) == 1) return is_signed ? ValueType::kI8 : ValueType::kU8;
  if constexpr (sizeof(T) == 2) return is_signed ? ValueType::kI16 : ValueType::kU16;
  return is_signed ? ValueType::kI32 : ValueType::kU32;
}

template <auto member>
constexpr Field field() {
  using T = typename MemberOf<decltype(member)>::type;
  if constexpr (kIsText<T>) {
    return {ValueType::kText, nullptr, nullptr,
            [](Config& config, std::string_view value) { (config.*member).assign(value); },
            [](const Config& config) { return (config.*member).view(); }};
  } else {
    return {value_type_of<T>(),
            [](Config& config, int64_t value) { config.*member = static_cast<T>(value); },
            [](const Config& config) { return static_cast<int64_t>(config.*member); }, nullptr,
            nullptr};
  }
}

constexpr ConfigKey kConfigKeys[] = {
    {kGeneral, "AGENT_ID", field<&Config::agent_id>()},
    {kGeneral, "AGENT_RUN_OUT", field<&Config::agent_run_out>()},
    {kGeneral, "AGENT_DEV_INFO", field<&Config::agent_dev_info>()},
    {kGeneral, "DTLS_ENABLED", field<&Config::dtls_enabled>()},
    {kGeneral, "APN_CLASS", field<&Config::apn_class>()},
    {kGeneral, "APN_CLASS_VLQ_VZW", field<&Config::apn_class_vlq_vzw>()},
    {kGeneral, "OPERATOR", field<&Config::operator_name>()},
    {kGeneral, "EP_NAME", field<&Config::ep_name>()},
    {kGeneral, "EP_ID", field<&Config::ep_id>()},
    {kGeneral, "IDENTITY", field<&Config::identity>()},
    {kGeneral, "EP_ID_NAME", field<&Config::ep_id_name>()},
    {kGeneral, "SECRET", field<&Config::secret>(), true},
    {kGeneral, "DEFAULT_PSK", field<&Config::default_psk>(), true},
    {kGeneral, "EP_ID_VALUE", field<&Config::ep_id_value>()},
    {kGeneral, "USE_FACTORY_BS", field<&Config::use_factory_bs>()},
    {kGeneral, "SKIP_VZW_REPO", field<&Config::skip_vzw_repo>()},
    {kGeneral, "EP_NAME_MODE", field<&Config::ep_name_mode>()},
    {kGeneral, "SMS_IN_REG", field<&Config::sms_in_reg>()},
    {kGeneral, "FORCE_DM_LIFETIME", field<&Config::force_dm_lifetime>()},
    {kGeneral, "COAP_DEBUG_LEVEL", field<&Config::coap_debug_level>()},
    {kGeneral, "LWM2M_DEBUG_LEVEL", field<&Config::lwm2m_debug_level>()},
    {kGeneral, "DTLS_DEBUG_LEVEL", field<&Config::dtls_debug_level>()},
    {kGeneral, "LWM2M_DEBUG_FILE", field<&Config::lwm2m_debug_file>()},
    {kGeneral, "DTLS_MAX_ALERTS", field<&Config::dtls_max_alerts>()},
    {kGeneral, "ACL_ACTIVE", field<&Config::acl_active>()},
    {kGeneral, "ACL_TEST_ACTIVE", field<&Config::acl_test_active>()},
    {kGeneral, "LWM2MW_TEST_ACTIVE", field<&Config::lwm2mw_test_active>()},
    {kSecurity, "BOOT_SERVER_INST", field<&Config::boot_server_inst>()},
    {kSecurity, "BOOT_SECURITY_MODE", field<&Config::boot_security_mode>()},
    {kSecurity, "DM_SERVER_SMS_NUM", field<&Config::dm_server_sms_num>()},
    {kSecurity, "BOOT_SHORT_SERVER_ID", field<&Config::boot_short_server_id>()},
    {kSecurity, "BOOT_IS_BOOTSTRAPPED", field<&Config::boot_is_bootstrapped>()},
    {kSecurity, "BOOT_MAX_ATTEMPTS", field<&Config::boot_max_attempts>()},
    {kSecurity, "BOOT_ATTEMPT_TIMEOUT", field<&Config::boot_attempt_timeout>()},
    {kSecurity, "DM_SHORT_SERVER_ID", field<&Config::dm_short_server_id>()},
    {kServer, "DM_LIFETIME_LOWER_BOUND", field<&Config::dm_lifetime_lower_bound>()},
    {kServer, "DM_LIFETIME", field<&Config::dm_lifetime>()},
    {kServer, "DM_DEFAULT_MIN_PERIOD", field<&Config::dm_default_min_period>()},
    {kServer, "DM_DEFAULT_MAX_PERIOD", field<&Config::dm_default_max_period>()},
    {kServer, "DM_DISABLE_TIMEOUT", field<&Config::dm_disable_timeout>()},
    {kServer, "DM_NOTIFICATION_STORING", field<&Config::dm_notification_storing>()},
    {kServer, "DM_MAX_ATTEMPTS", field<&Config::dm_max_attempts>()},
    {kServer, "DM_ATTEMPT_TIMEOUT", field<&Config::dm_attempt_timeout>()},
    {kServer, "DM_BINDING_MODE", field<&Config::dm_binding_mode>()},
    {kMisc, "MISC_DEV_TYPE", field<&Config::misc_dev_type>()},
    {kMisc, "MISC_ATCMD_SKIP_ECO", field<&Config::misc_atcmd_skip_eco>()},
    {kMisc, "MISC_ATCMD_INSTANCE", field<&Config::misc_atcmd_instance>()},
    {kPower, "PW_ADVANCE_TIME", field<&Config::pw_advance_time>()},
    {kPower, "PW_RELEASE_TIME", field<&Config::pw_release_time>()},
    // Keys are made of these, so they are shown no more than the keys.
    {kCarrierKeys, "VZW_KEY_PREFIX", field<&Config::vzw_key_prefix>(), true},
    {kCarrierKeys, "VZW_DOMAIN", field<&Config::vzw_domain>(), true},
    {kCarrierKeys, "VZW_DIAG_SUFFIX", field<&Config::vzw_diagnostics_suffix>(), true},
    {kCarrierKeys, "ATT_RK520C1_NA_IDENTITY", field<&Config::att_rk520c1_na_identity>()},
    {kCarrierKeys, "ATT_RK520C1_NA_KEY", field<&Config::att_rk520c1_na_key>(), true},
    {kCarrierKeys, "ATT_RK520C1_WW_IDENTITY", field<&Config::att_rk520c1_ww_identity>()},
    {kCarrierKeys, "ATT_RK520C1_WW_KEY", field<&Config::att_rk520c1_ww_key>(), true},
    {kCarrierKeys, "ATT_DV734C1_NA_IDENTITY", field<&Config::att_dv734c1_na_identity>()},
    {kCarrierKeys, "ATT_DV734C1_NA_KEY", field<&Config::att_dv734c1_na_key>(), true},
    {kCarrierKeys, "ATT_RK520C1_E2_IDENTITY", field<&Config::att_rk520c1_e2_identity>()},
    {kCarrierKeys, "ATT_RK520C1_E2_KEY", field<&Config::att_rk520c1_e2_key>(), true},
};

// `Lwm2mOperatorName`, in the order of `Profile`.
constexpr std::string_view Lwm2mOperatorName[] = {"VZW",   "ATT",      "TMO",
                                                  "VARLO", "TESTFEST", "CUSTOM"};

struct AgentRow {
  AgentId id;
  std::string_view name;
};
constexpr AgentRow kAgentNames[] = {
    {AgentId::kVlq, "VLQ"}, {AgentId::kVzw, "VZW"}, {AgentId::kAtt, "ATT"},
    {AgentId::kTmo, "TMO"}, {AgentId::kRk2, "RK2"},
};
constexpr std::string_view kNoAgentName = "---";

// The carrier key store. Agents write it while they build credentials and the bootstrap code
// reads it on the same tasks, so it needs no lock.
util::FixedText<kPskTextMax> operator_psk;
util::FixedText<kPskTextMax> diagnostics_psk;
util::FixedText<kIdentityTextMax> diagnostics_identity;

// Leading blanks and a sign, then digits up to the first other character. Nothing without digits
// or beyond what a field can take.
std::optional<int64_t> parse_config_number(std::string_view text) {
  size_t at = text.find_first_not_of(" \t");
  if (at == std::string_view::npos) return std::nullopt;
  const bool negative = text[at] == '-';
  if (text[at] == '-' || text[at] == '+') ++at;
  const size_t first_digit = at;
  int64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > kLargestNumber) return std::nullopt;
  }
  if (at == first_digit) return std::nullopt;
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < kSmallestNumber) return std::nullopt;
  return value;
}

// A line whose key the table lacks is refused; a number that cannot be read keeps the field as
// it was, but the line counts as read.
int on_config_line(void* user, const char* section, const char* key, const char* value) {
  const ConfigKey* entry = find_config_key(section, key);
  if (!entry) return 0;
  auto& config = *static_cast<Config*>(user);
  if (entry->field.type == ValueType::kText) {
    entry->field.set_text(config, value);
    const size_t length = std::strlen(value);
    if (entry->field.text(config).size() < length) {
      LWM2M_ERROR("[%s] %s of %u characters is longer than the setting holds", section, key,
                  static_cast<unsigned>(length));
      config.text_cut = true;
    }
  } else if (const auto number = parse_config_number(value)) {
    entry->field.set_number(config, *number);
  }
  return 1;
}

void cut_texts_at_line_end(Config& config) {
  for (const auto& entry : kConfigKeys) {
    if (entry.field.type != ValueType::kText) continue;
    const std::string_view text = entry.field.text(config);
    const size_t end = text.find_first_of(kLineEnd);
    if (end != std::string_view::npos) entry.field.set_text(config, text.substr(0, end));
  }
}

// The maker profile on a VZW module has an APN class of its own.
void apply_operator_rules(std::string_view module_operator, Config& config) {
  config.profile = profile_of_name(config.operator_name).value_or(Config{}.profile);
  if (config.profile == Profile::kVarlo && module_operator == agent_name(AgentId::kVzw)) {
    LWM2M_INFO("Special APN Class management: class %d used(APN_CLASS overwritten)",
               config.apn_class_vlq_vzw);
    config.apn_class = config.apn_class_vlq_vzw;
  }
}

void parse_config(const char* text, Config& config) {
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  const int refused_line = ini_parse_string(text, on_config_line, &config);
  if (refused_line > 0) LWM2M_WARNING("Config line %d and others like it skipped", refused_line);
}

bool write_number(kvax::fs::Replacement& file, const ConfigKey& entry, int64_t value) {
  const auto line = entry.field.is_signed()
                        ? util::format<80>("%.*s=%d\r\n", static_cast<int>(entry.key.size()),
                                           entry.key.data(), static_cast<int>(value))
                        : util::format<80>("%.*s=%u\r\n", static_cast<int>(entry.key.size()),
                                           entry.key.data(), static_cast<unsigned>(value));
  return file.write(line.view());
}

bool write_text(kvax::fs::Replacement& file, const ConfigKey& entry, std::string_view value) {
  return file.write(entry.key) && file.write("=") && file.write(value) && file.write(kLineEnd);
}

bool write_section(kvax::fs::Replacement& file, std::string_view section, const Config& config) {
  static const Config defaults{};
  bool whole = file.write("[") && file.write(section) && file.write("]") && file.write(kLineEnd);
  for (const auto& entry : kConfigKeys) {
    if (entry.section != section) continue;
    const Field& field = entry.field;
    if (field.type == ValueType::kText) {
      const auto value = field.text(config);
      if (!value.empty() && value != field.text(defaults)) whole &= write_text(file, entry, value);
    } else if (field.number(config) != field.number(defaults)) {
      whole &= write_number(file, entry, field.number(config));
    }
  }
  return whole;
}

void copy_cleared(std::span<char> out, std::string_view text) {
  std::fill(out.begin(), out.end(), '\0');
  util::copy_text(out, text);
}

}  // namespace

const ConfigKey* find_config_key(std::string_view section, std::string_view key) {
  const auto* found = std::find_if(
      std::begin(kConfigKeys), std::end(kConfigKeys),
      [&](const ConfigKey& entry) { return entry.section == section && entry.key == key; });
  return found == std::end(kConfigKeys) ? nullptr : found;
}

bool load_config(const char* path, std::string_view module_operator, Config& config) {
  config = Config{};
  const auto content = kvax::fs::read_file(path, kConfigFileMax);
  if (!content) {
    LWM2M_ERROR("Can't load %s, default values will be used! (%d)", path,
                static_cast<int>(kvax_fs_get_errno_value()));
    return false;
  }
  load_config_text(reinterpret_cast<const char*>(content->data()), module_operator, config);
  return true;
}

void load_config_text(const char* text, std::string_view module_operator, Config& config) {
  config = Config{};
  parse_config(text, config);
  cut_texts_at_line_end(config);
  apply_operator_rules(module_operator, config);
}

int write_config(const char* path, const Config& config) {
  kvax::fs::Replacement file(path);
  if (!file.write(std::string_view{})) return -2;
  bool whole = true;
  for (const auto section : kWrittenSections) whole &= write_section(file, section, config);
  return whole && file.commit() ? 0 : -1;
}

int remove_config(const char* path) { return kvax_fs_remove(path) == 0 ? 0 : -1; }

void dump_config(const Config& config) {
  for (const auto& entry : kConfigKeys) {
    const Field& field = entry.field;
    const auto key = static_cast<int>(entry.key.size());
    if (field.type == ValueType::kText) {
      std::string_view value = field.text(config);
      if (entry.secret && !value.empty()) value = kMaskedSecret;
      LWM2M_DEBUG("Config %.*s=%.*s", key, entry.key.data(), static_cast<int>(value.size()),
                  value.data());
    } else if (field.is_signed()) {
      LWM2M_DEBUG("Config %.*s=%d", key, entry.key.data(), static_cast<int>(field.number(config)));
    } else {
      LWM2M_DEBUG("Config %.*s=%u", key, entry.key.data(),
                  static_cast<unsigned>(field.number(config)));
    }
  }
}

void unset_config(Config& config) {
  for (const auto& entry : kConfigKeys) {
    const Field& field = entry.field;
    if (field.type == ValueType::kText) {
      field.set_text(config, {});
    } else {
      field.set_number(config, field.is_signed() ? -1 : 0);
    }
  }
  config.polling_period = 0;
  config.profile = Profile::kVzw;
  config.boot_server_uri.clear();
}

Settings settings_of(const Config& config) {
  Settings settings;
  settings.profile = config.profile;
  settings.agent_id = static_cast<AgentId>(config.agent_id);
  settings.dm_lifetime_lower_bound = config.dm_lifetime_lower_bound;
  settings.dm_lifetime = config.dm_lifetime;
  settings.dm_default_min_period = static_cast<int32_t>(config.dm_default_min_period);
  settings.dm_default_max_period = static_cast<int32_t>(config.dm_default_max_period);
  settings.dm_max_attempts = config.dm_max_attempts;
  settings.dm_attempt_timeout = config.dm_attempt_timeout;
  settings.dm_server_sms_num.assign(config.dm_server_sms_num);
  settings.boot_max_attempts = config.boot_max_attempts;
  settings.boot_attempt_timeout = config.boot_attempt_timeout;
  settings.acl_active = config.acl_active != 0;
  settings.acl_test_active = config.acl_test_active != 0;
  settings.dtls_max_alerts = config.dtls_max_alerts;
  settings.dtls_debug_level = config.dtls_debug_level;
  settings.force_dm_lifetime = config.force_dm_lifetime != 0;
  settings.skip_vzw_repo = static_cast<SkipRepository>(
      std::min<uint8_t>(config.skip_vzw_repo, static_cast<uint8_t>(SkipRepository::kAlways)));
  settings.sms_in_reg = config.sms_in_reg != 0;
  return settings;
}

std::optional<Profile> profile_of_name(std::string_view name) {
  const auto* found = std::find(std::begin(Lwm2mOperatorName), std::end(Lwm2mOperatorName), name);
  if (found == std::end(Lwm2mOperatorName)) return std::nullopt;
  return static_cast<Profile>(found - std::begin(Lwm2mOperatorName));
}

std::string_view profile_name(Profile profile) {
  const auto index = static_cast<size_t>(profile);
  return index < std::size(Lwm2mOperatorName) ? Lwm2mOperatorName[index] : kNoAgentName;
}

AgentId agent_id_of_name(std::string_view name) {
  for (const auto& row : kAgentNames) {
    if (row.name == name) return row.id;
  }
  return AgentId::kUndefined;
}

std::string_view agent_name(AgentId id) {
  for (const auto& row : kAgentNames) {
    if (row.id == id) return row.name;
  }
  return kNoAgentName;
}

std::string_view agent_queue_name(AgentId id) { return id == AgentId::kVlq ? "VARLO" : "OPER"; }

void savePskForVerizon(std::string_view key) {
  LWM2M_DEBUG("savePskForVerizon is saving data");
  operator_psk.assign(key);
}

void getPskForSpecificOperator(std::span<char> out) {
  LWM2M_DEBUG("getPskForSpecificOperator is getting data");
  copy_cleared(out, operator_psk);
}

void savePskForDiagSrvVzw(std::string_view key, std::string_view identity) {
  LWM2M_DEBUG("savePskForDiagSrvVzw is saving data");
  diagnostics_psk.assign(key);
  diagnostics_identity.assign(identity);
}

void getPskForDiagSrvVzw(std::span<char> out) {
  LWM2M_DEBUG("getPskForDiagSrvVzw is getting data data");
  copy_cleared(out, diagnostics_psk);
}

void getIdentityForDiagSrvVzw(std::span<char> out) {
  LWM2M_DEBUG("getIdentityForDiagSrvVzw is getting data data");
  copy_cleared(out, diagnostics_identity);
}

}  // namespace lwm2m::agent
