// All that a client and its transport need from the agent that owns them. The defaults make a
// client that stands alone: always enabled, always on the network, reporting to nobody.
#pragma once

#include <cstdint>
#include <optional>

#include "lwm2m/common/protocol.h"
#include "lwm2m/common/value.h"
#include "util/text.h"

namespace lwm2m {

// Whose rules the client follows.
enum class Profile : uint8_t { kVzw, kAtt, kTmo, kVarlo, kTestfest, kCustom };

// Which agent this is; not the numbering of the profiles.
enum class AgentId : uint8_t { kVlq, kVzw, kAtt, kTmo, kRk2, kCommon, kUndefined };

enum class Action : uint8_t { kNotAnAgent, kStarting, kRunning, kStopping, kClientDestroyed };

enum class Primitive : uint8_t {
  kRegisteringInd = 60,
  kUpdateRegInd = 62,
  kNotifyInd = 64,
  kDeregisteredInd = 65,
  kResetToutInd = 66,
  kSrvInfoInd = 68,
};

enum class ServerEvent : uint8_t {
  kNone,
  kBootstrapping,
  kBootstrapped,
  kRegistering,
  kRegistered,
  kDeregistering,
  kDeregistered,
  kSuspending,
  kSuspended,
  kRereg,
};

struct Indication {
  Primitive primitive;
  // With kRegisteringInd, kDeregisteredInd and kSrvInfoInd.
  ServerEvent event = ServerEvent::kNone;
  uint16_t short_server_id = 0;
  // With kUpdateRegInd: an Update falls due within the guard time; otherwise one was just sent.
  bool update_coming = false;
};

enum class SkipRepository : uint8_t { kNever, kRetries, kAlways };

// Fields carry the names of their keys in the agent's configuration file. They are read at each
// use, so the agent may change them between two steps.
struct Settings {
  Profile profile = Profile::kVarlo;
  AgentId agent_id = AgentId::kVlq;
  bool operator_directory_mode = false;

  uint32_t dm_lifetime_lower_bound = 12;
  uint32_t dm_lifetime = 300;  // The client raises it to the lower bound.
  int32_t dm_default_min_period = 0;
  int32_t dm_default_max_period = 86400;
  uint32_t dm_max_attempts = 0;
  uint32_t dm_attempt_timeout = 30000;  // Seconds when below 1000, else milliseconds.
  util::FixedText<31> dm_server_sms_num;
  uint32_t boot_max_attempts = 0;
  uint32_t boot_attempt_timeout = 120000;  // Seconds when below 1000, else milliseconds.
  bool acl_active = false;
  bool acl_test_active = false;
  uint32_t dtls_max_alerts = 0;
  uint8_t dtls_debug_level = 0;
  bool force_dm_lifetime = false;
  SkipRepository skip_vzw_repo = SkipRepository::kNever;
  bool sms_in_reg = false;
  util::FixedText<31> msisdn;

  ContentType default_content_type = ContentType::kTlv;
  ContentType fallback_content_type = ContentType::kTlv;

  // The credentials of the VZW profile; the keys as hexadecimal text.
  util::FixedText<64> operator_psk;
  util::FixedText<64> diagnostics_psk;
  util::FixedText<32> diagnostics_identity;
};

// Every call comes from inside a call into the client, on the task that made that call.
class Agent {
 public:
  Settings settings;

  virtual ~Agent() = default;

  // ---- Questions

  virtual bool is_enabled() { return true; }
  virtual bool is_deregistering() { return false; }
  virtual bool may_use_network() { return true; }
  // How many seconds ahead the agent wants to hear of traffic that the client will start.
  virtual std::optional<uint32_t> guard_seconds() { return std::nullopt; }
  virtual bool is_context_active() { return true; }
  virtual uint8_t cid() { return 1; }
  virtual Action current_action() { return Action::kRunning; }
  virtual Action required_action() { return Action::kRunning; }
  // When the current action last changed, by lwm2m_rtc_time_ms().
  virtual int64_t action_changed_at() { return 0; }

  // ---- Events

  // True when the agent's queue took it.
  virtual bool indicate(const Indication&) { return true; }
  // "REGISTERING", "REGISTERED", "REG_FAILURE", "DEREGISTERED" or "SUSPENDED" for a server.
  // "BOOTSTRAPPING" and "BOOTSTRAPPED" concern the agent: they come without a server, and forced.
  virtual void report_status(const char* /*text*/, std::optional<uint16_t> /*short_server_id*/,
                             bool /*force_urc*/) {}
  // For monitoring. A result other than 0 is the reason why the change was not passed on.
  virtual int on_value_changed(const Path&) { return 0; }
  virtual void on_registered() {}
  virtual void on_bootstrapped() {}
  // The client has emptied itself after Lwm2mClient_Stop() and may be freed once this step is over.
  virtual void on_destroyed() {}
  // The VZW profile asks for this once the answer to its first Bootstrap-Finish has left.
  virtual void restart_module() {}

  // ---- Hooks

  // The custom value store, which serves a resource instance in place of its object's handler.
  virtual bool varlo_lwm2m_get_value(const Path&) { return false; }
  virtual bool varlo_lwm2m_get_custom(const Path&, Value& /*out*/) { return false; }
  // A value file was found for an instance that does not exist.
  virtual void create_instance(const Path&) {}
  virtual bool is_dynamic_object(int32_t /*object*/) { return false; }
  virtual bool whitelist_sms_number(std::string_view) { return true; }
  // Moves the oldest CoAP message that came by SMS into `buffer`; its length, or 0 for none.
  virtual size_t next_sms_message(util::MutableBytes /*buffer*/) { return 0; }

  // Encrypts and decrypts a secret with a key that never leaves the device. Without these an
  // instance that holds a secret is not saved at all: no key reaches a file in the clear.
  virtual bool seal(util::Bytes /*secret*/, Value& /*sealed*/) { return false; }
  virtual bool unseal(util::Bytes /*sealed*/, Value& /*secret*/) { return false; }
};

}  // namespace lwm2m
