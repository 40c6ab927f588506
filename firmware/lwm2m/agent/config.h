// An agent's configuration: the record that its INI file fills over the compiled defaults, the
// table that maps the file's keys onto it, and the tables of operator profiles and agent names.
//
//   [GENERAL]
//   OPERATOR=CUSTOM
//   EP_NAME=dev1
//   APN_CLASS=1
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "lwm2m/common/agent.h"
#include "util/text.h"

namespace lwm2m::agent {

inline constexpr uint8_t kUndefinedAgent = static_cast<uint8_t>(AgentId::kUndefined);
inline constexpr uint32_t kDefaultPollingPeriod = 10;
// A bootstrap server's URI may be as long as its resource allows.
inline constexpr size_t kServerUriMax = 255;
// The key fields of the carrier key store: 64 hexadecimal digits, an identity of 32 characters.
inline constexpr size_t kPskTextMax = 64;
inline constexpr size_t kIdentityTextMax = 32;
// An ATT model's identity or key: 16 hexadecimal digits, with room for a longer one.
inline constexpr size_t kAttCredentialMax = 64;

// Member defaults make the compiled default record. Texts hold one character less than their
// field in the file's documentation, which counts the terminator.
struct Lwm2mClientConfig {
  uint8_t agent_id = kUndefinedAgent;               // Replaced at agent start when undefined.
  uint8_t agent_run_out = 0;                        // Non-zero: the agent refuses to start.
  uint32_t polling_period = kDefaultPollingPeriod;  // Of the vendor objects' resource polling.
  uint8_t agent_dev_info = 0;
  uint8_t apn_class = 2;
  uint8_t apn_class_vlq_vzw = 3;  // The maker profile's APN class on a VZW module.
  uint8_t dtls_enabled = 1;
  // The profile name; the profile itself is resolved from it once the file is read. The name is
  // kept one character shorter than the profile byte's neighbour would allow, so that it always
  // ends.
  util::FixedText<10> operator_name{"VZW"};
  Profile profile = Profile::kVzw;
  util::FixedText<128> ep_name;
  uint8_t ep_id = 0;
  util::FixedText<128> identity;
  uint8_t ep_id_name = 0;
  util::FixedText<64> secret;  // Hexadecimal.
  // The key of a profile that has no other, as hexadecimal text.
  util::FixedText<64> default_psk{"f7e1c3a9b5d20864e8c6a4f2d0b9e7c5"};
  uint8_t ep_id_value = 0;
  uint8_t use_factory_bs = 1;
  uint8_t skip_vzw_repo = 0;
  uint8_t ep_name_mode = 0;
  uint8_t sms_in_reg = 1;
  uint8_t force_dm_lifetime = 0;
  uint8_t coap_debug_level = 0;
  uint8_t lwm2m_debug_level = 0;
  uint8_t dtls_debug_level = 0;
  uint8_t lwm2m_debug_file = 0;
  uint8_t dtls_max_alerts = 12;
  uint8_t acl_active = 1;
  uint8_t acl_test_active = 0;
  uint8_t lwm2mw_test_active = 0;

  uint16_t boot_server_inst = 0;
  util::FixedText<kServerUriMax> boot_server_uri;  // Filled at agent start; no key.
  uint8_t boot_security_mode = 0;
  util::FixedText<31> dm_server_sms_num;
  util::FixedText<9> boot_short_server_id{"102"};
  uint8_t boot_is_bootstrapped = 0;
  uint8_t boot_max_attempts = 2;
  uint8_t boot_attempt_timeout = 120;  // Seconds.
  uint8_t dm_short_server_id = 0;

  uint32_t dm_lifetime_lower_bound = 60;
  uint32_t dm_lifetime = 300;
  uint32_t dm_default_min_period = 0;
  uint32_t dm_default_max_period = 86400;
  uint32_t dm_disable_timeout = 86400;
  uint8_t dm_notification_storing = 1;
  uint8_t dm_max_attempts = 5;
  uint8_t dm_attempt_timeout = 30;  // Seconds.
  util::FixedText<9> dm_binding_mode{"UQ"};

  util::FixedText<31> misc_dev_type{"Cellular module"};
  uint8_t misc_atcmd_skip_eco = 0;
  uint8_t misc_atcmd_instance = 2;

  uint16_t pw_advance_time = 7;
  uint16_t pw_release_time = 20;

  // What the carriers' own credentials are made of. Each is a setting of the file, since a carrier
  // may change it; the defaults are those that the carriers gave.
  util::FixedText<5> vzw_key_prefix{"VZWBS"};        // Before the IMEI, once factory bootstrapped.
  util::FixedText<14> vzw_domain{"lwm2m.vzw.boot"};  // Digested for the bootstrap key.
  util::FixedText<3> vzw_diagnostics_suffix{"101"};  // After the IMEI, for the diagnostics key.
  // The ATT bootstrap identity and key of each model, hexadecimal; an empty identity makes the
  // model unknown.
  util::FixedText<kAttCredentialMax> att_rk520c1_na_identity{"4F0E29A7B3D81C66"};
  util::FixedText<kAttCredentialMax> att_rk520c1_na_key{"A93F0B2E7D14C58E"};
  util::FixedText<kAttCredentialMax> att_rk520c1_ww_identity{"6E2D09FB37A4C1D2"};
  util::FixedText<kAttCredentialMax> att_rk520c1_ww_key{"0B7E4C19A2F63D85"};
  util::FixedText<kAttCredentialMax> att_dv734c1_na_identity{"F3A92E0C1B74D6E0"};
  util::FixedText<kAttCredentialMax> att_dv734c1_na_key{"7D05B9E6C2A1F438"};
  util::FixedText<kAttCredentialMax> att_rk520c1_e2_identity;
  util::FixedText<kAttCredentialMax> att_rk520c1_e2_key;
  // Set by a file whose text did not fit its field: the agent does not start with a name or a
  // key cut short.
  bool text_cut = false;
};

// ---- The key table

enum class ValueType : uint8_t { kI8, kU8, kI16, kU16, kI32, kU32, kText };

// How a key reaches its field. Numbers travel as int64_t and are stored in the low bits that fit.
struct Field {
  ValueType type;
  void (*set_number)(Lwm2mClientConfig&, int64_t);
  int64_t (*number)(const Lwm2mClientConfig&);
  void (*set_text)(Lwm2mClientConfig&, std::string_view);
  std::string_view (*text)(const Lwm2mClientConfig&);

  bool is_signed() const {
    return type == ValueType::kI8 || type == ValueType::kI16 || type == ValueType::kI32;
  }
};

struct ConfigKey {
  std::string_view section;
  std::string_view key;
  Field field;
  bool secret = false;  // Never shown.
};

const ConfigKey* find_config_key(std::string_view section, std::string_view key);

// ---- Reading, writing and showing a record

// The file over the defaults; bad lines are skipped and the rest holds. `module_operator` is the
// operator short name that the module itself carries. False when the file could not be read.
bool load_config(const char* path, std::string_view module_operator, Lwm2mClientConfig& config);
// The same, from text already in memory.
void load_config_text(const char* text, std::string_view module_operator,
                      Lwm2mClientConfig& config);

// 0 written, -2 cannot be opened, -1 not written whole. Only values that differ from the default
// record are written; the file is replaced all or nothing.
int write_config(const char* path, const Lwm2mClientConfig& config);
int remove_config(const char* path);

// Every key to the trace, the keys masked.
void dump_config(const Lwm2mClientConfig& config);
// Signed numbers -1, everything else 0.
void unset_config(Lwm2mClientConfig& config);

// The client core's view of the record.
Settings settings_of(const Lwm2mClientConfig& config);

// ---- Profiles and agents

// `Lwm2mOperatorName`: the row of each profile.
std::optional<Profile> profile_of_name(std::string_view name);
std::string_view profile_name(Profile profile);

// Identifier 6 (undefined) for an unknown name; "---" for an identifier that names no agent.
AgentId agent_id_of_name(std::string_view name);
std::string_view agent_name(AgentId id);
// "VARLO" for the maker agent's queue, "OPER" for the operator agent's.
std::string_view agent_queue_name(AgentId id);

// ---- The carrier key store, shared by all agents. Buffers are cleared and always end.

void savePskForVerizon(std::string_view key);
void getPskForSpecificOperator(std::span<char> out);
void savePskForDiagSrvVzw(std::string_view key, std::string_view identity);
void getPskForDiagSrvVzw(std::span<char> out);
void getIdentityForDiagSrvVzw(std::span<char> out);

}  // namespace lwm2m::agent
