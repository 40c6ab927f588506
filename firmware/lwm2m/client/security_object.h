// The Security object: the URI and the credentials of each server, and who a sender is.
#pragma once

#include "lwm2m/client/client.h"

namespace lwm2m {

namespace security {
enum Resource : int32_t {
  kServerUri = 0,
  kBootstrapServer = 1,
  kSecurityMode = 2,
  kIdentity = 3,
  kServerPublicKey = 4,
  kSecretKey = 5,
  kSmsSecurityMode = 6,
  kSmsKeyParameters = 7,
  kSmsSecretKeys = 8,
  kSmsNumber = 9,
  kShortServerId = 10,
  kHoldOffTime = 11,
  kAccountTimeout = 12,
  kCarrier = 30000,
};
// The instances of kCarrier.
enum CarrierItem : int32_t { kHoldOffTimer = 0, kIsBootstrapped = 1 };
}  // namespace security

// The bootstrap server goes by this short server id.
inline constexpr uint16_t kBootstrapServerId = 0;

struct Lwm2mSecurityEntry {
  using Key = util::FixedText<64>;  // Any bytes, zeros included.
  // As long as the agents' identities, which a PSK handshake carries whole.
  using Identity = util::FixedText<kMaxPskIdentityLength>;

  int32_t instance;
  Uri uri;
  std::optional<Address> address;  // Once the URI has been resolved.
  bool is_bootstrap_server = false;
  uint8_t security_mode = 0;
  Identity identity;
  Key server_public_key;
  Key secret_key;
  int32_t sms_security_mode = 0;
  Key sms_key_parameters;
  Key sms_secret_keys;
  util::FixedText<30> sms_number;
  uint16_t short_server_id = 0;
  int32_t hold_off_seconds = 0;
  int32_t account_timeout = 0;
  bool is_bootstrapped = false;
};

bool define_security_object(Lwm2mCoreContext& core);

Lwm2mSecurityEntry* find_security(Lwm2mCoreContext& core, uint16_t short_server_id);

// Null without an account for that server.
const Uri* Lwm2m_GetServerURI(Lwm2mCoreContext& core, uint16_t short_server_id);
// The identity and the key of an account, for its handshakes; both are read at every request.
Psk Lwm2m_GetAllPSKInfo(const Lwm2mSecurityEntry& account);

// Of the instances at this host and port: one whose server is registered, else a bootstrap server,
// else any. Null for a stranger.
const Lwm2mSecurityEntry* find_security_of_peer(Lwm2mCoreContext& core, const Address& peer);

// Resolves the URI unless that has been done.
bool Lwm2mCore_IsNetworkAddressRevolved(Lwm2mCoreContext& core, Lwm2mSecurityEntry& entry);

// Stores exactly these bytes, where a write of the resource might take them for hexadecimal text.
bool set_secret_key(Lwm2mCoreContext& core, int32_t instance, util::Bytes key);
// The bytes that a text stands for if it is hexadecimal; else the text itself.
bool decode_key(std::string_view text, Value& key);

}  // namespace lwm2m
