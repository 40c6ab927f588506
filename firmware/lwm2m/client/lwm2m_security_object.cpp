#include "lwm2m/client/fields.h"

namespace lwm2m {
namespace {

using namespace security;
using Entry = Lwm2mSecurityEntry;
using Handlers = EntryHandlers<Entry, &Lwm2mCoreContext::security>;

struct TooBig {
  int32_t resource;
  const char* text;
};

constexpr TooBig kTooBigTexts[] = {
    {kServerUri, "Failed to write LWM2M_OBJ_SECURITY_SERVER_URI - value is too big\n"},
    {kIdentity, "Failed to write LWM2M_OBJ_SECURITY_PUBLIC_KEY - value is too big\n"},
    {kServerPublicKey, "Failed to write LWM2M_OBJ_SECURITY_SERVER_PUBLIC_KEY - value is too big\n"},
    {kSecretKey, "Failed to write LWM2M_OBJ_SECURITY_SECRET_KEY - value is too big\n"},
    {kSmsKeyParameters,
     "Failed to write LWM2M_OBJ_SECURITY_SMS_BINDING_PARAM - value is too big\n"},
    {kSmsSecretKeys,
     "Failed to write LWM2M_OBJ_SECURITY_SMS_BINDING_SECRET_KEY - value is too big\n"},
    {kSmsNumber, "Failed to write LWM2M_OBJ_SECURITY_SERVER_SMS_NUMBER - value is too big\n"},
};

template <auto kField>
Code write_bounded(Entry& entry, const Call& call, ValueView value) {
  if (succeeded(write_field(entry.*kField, value))) return Code::kChanged;
  const TooBig* too_big = find_where(
      kTooBigTexts, [&](const TooBig& row) { return row.resource == call.path.resource; });
  return CORE_REFUSAL(kBadRequest, "%s", too_big ? too_big->text : "value is too big\n");
}

template <auto kField>
constexpr ResourceHandlers bounded() {
  return Handlers::field<kField, write_bounded<kField>>();
}

// The text up to a zero byte.
template <auto kField>
Code write_bounded_text(Entry& entry, const Call& call, ValueView value) {
  return write_bounded<kField>(entry, call, util::field_text(value.bytes()));
}

// Resolving the address and whitelisting the number act, so their checks take the text alone.
template <auto kField>
inline constexpr CheckHandler kTextCheck = Handlers::check_on_copy<write_bounded_text<kField>>;

Code write_uri(Entry& entry, const Call& call, ValueView value) {
  const Code code = write_bounded_text<&Entry::uri>(entry, call, value);
  if (succeeded(code)) {
    entry.address.reset();
    Lwm2mCore_IsNetworkAddressRevolved(core_of(call), entry);
  }
  return code;
}

// With an operator's directory, keys are handed around as hexadecimal text once the factory's
// bootstrap account is no longer the one in use.
bool keys_come_as_text(const Lwm2mCoreContext& core) {
  if (!core.settings.operator_directory_mode) return false;
  const WorkingDirectory directory = working_directory(core);
  if (directory == WorkingDirectory::kDefaults) return !core.bootstrap.factory_account;
  return directory != WorkingDirectory::kNone;
}

Code write_secret_key(Entry& entry, const Call& call, ValueView value) {
  Value decoded;
  if (keys_come_as_text(core_of(call))) {
    if (!decode_key(value.text(), decoded)) return Code::kInternalError;
    value = decoded;
  }
  return write_bounded<&Entry::secret_key>(entry, call, value);
}

Code write_sms_number(Entry& entry, const Call& call, ValueView value) {
  const Code code = write_bounded_text<&Entry::sms_number>(entry, call, value);
  if (succeeded(code) && !entry.sms_number.empty() &&
      !core_of(call).agent.whitelist_sms_number(entry.sms_number)) {
    CORE_ERROR("Error in whitelisting server SMS number\n");
  }
  return code;
}

Code read_carrier(Entry& entry, const Call& call, Value& out) {
  if (call.path.resource_instance == kHoldOffTimer) return read_field(entry.hold_off_seconds, out);
  return Code::kContent;  // The other instance is written only.
}

Code write_carrier(Entry& entry, const Call& call, ValueView value) {
  switch (call.path.resource_instance) {
    case kHoldOffTimer:
      CORE_DEBUG("Reading VZW custom HoldOffTimer\n");
      return write_field(entry.hold_off_seconds, value);
    case kIsBootstrapped:
      CORE_DEBUG("Reading VZW custom IsBootstrapped\n");
      return write_field(entry.is_bootstrapped, value);
    default:
      return Code::kNotFound;
  }
}

Code create(const Call& call) {
  if (Handlers::find(call) || core_of(call).security.push_back(Entry{call.path.instance})) {
    return Code::kCreated;
  }
  return CORE_REFUSAL(kInternalError,
                      "Failed to allocate memory for security object (instanceID %d)\n",
                      call.path.instance);
}

// Without its bootstrap server a device that has lost its servers could never get new ones.
Code Lwm2mSecurity_ObjectDeleteHandler(const Call& call) {
  const Entry* entry = Handlers::find(call);
  if (entry && entry->is_bootstrap_server) return Code::kMethodNotAllowed;
  return erase_entry(core_of(call).security, call);
}

using enum ResourceType;

// clang-format off
constexpr ResourceSpec kResources[] = {
    {kServerUri, "LWM2MServerURI", kString, kMandatory, kNoOperation,
     Handlers::field<&Entry::uri, write_uri, kTextCheck<&Entry::uri>>()},
    {kBootstrapServer, "BootstrapServer", kBoolean, kMandatory, kNoOperation,
     Handlers::field<&Entry::is_bootstrap_server>()},
    {kSecurityMode, "SecurityMode", kInteger, kMandatory, kNoOperation,
     Handlers::field<&Entry::security_mode>()},
    {kIdentity, "PublicKeyorIDentity", kOpaque, kMandatory, kNoOperation,
     bounded<&Entry::identity>()},
    {kServerPublicKey, "ServerPublicKeyorIDentity", kOpaque, kMandatory, kNoOperation,
     bounded<&Entry::server_public_key>()},
    {kSecretKey, "SecretKey", kOpaque, kMandatory, kNoOperation,
     Handlers::field<&Entry::secret_key, write_secret_key,
                     Handlers::check_on_copy<write_secret_key>>()},
    {kSmsSecurityMode, "SMSSecurityMode", kInteger, kOptional, kNoOperation,
     Handlers::field<&Entry::sms_security_mode>()},
    {kSmsKeyParameters, "SMSBindingKeyParameters", kOpaque, kOptional, kNoOperation,
     bounded<&Entry::sms_key_parameters>()},
    {kSmsSecretKeys, "SMSBindingSecretKeys", kOpaque, kOptional, kNoOperation,
     bounded<&Entry::sms_secret_keys>()},
    {kSmsNumber, "LWM2MServerSMSNumber", kString, kOptional, kNoOperation,
     Handlers::field<&Entry::sms_number, write_sms_number, kTextCheck<&Entry::sms_number>>()},
    {kShortServerId, "ShortServerID", kInteger, kOptional, kNoOperation,
     Handlers::field<&Entry::short_server_id>()},
    {kHoldOffTime, "ClientHoldOffTime", kInteger, kOptional, kNoOperation,
     Handlers::field<&Entry::hold_off_seconds>()},
    {kAccountTimeout, "BootstrapServeraccountTimeout", kInteger, kOptional, kNoOperation,
     Handlers::field<&Entry::account_timeout>()},
};

constexpr ResourceSpec kCarrierResource =
    {kCarrier, "CustomVZWResource", kInteger, {0, kUnlimited}, kNoOperation,
     Handlers::custom<read_carrier, write_carrier, Handlers::check_on_copy<write_carrier>>()};
// clang-format on

constexpr ObjectSpec kObject = {kSecurityObject,
                                "LWM2MSecurity",
                                {1, kUnlimited},
                                kResources,
                                {create, Lwm2mSecurity_ObjectDeleteHandler}};

// The highest-ranking entry; one of rank 0 never counts.
template <typename Rank>
Entry* best_entry(Lwm2mCoreContext& core, Rank rank_of) {
  Entry* best = nullptr;
  for (Entry& entry : core.security) {
    if (rank_of(entry) > (best ? rank_of(*best) : 0)) best = &entry;
  }
  return best;
}

}  // namespace

bool define_security_object(Lwm2mCoreContext& core) {
  return define_object(core, kObject, nullptr) == Result::kSuccess &&
         (core.settings.profile != Profile::kVzw ||
          core.registry.define_resource(kSecurityObject, kCarrierResource) == Result::kSuccess);
}

// An instance that was created and never filled has the bootstrap server's id too: the entry
// whose kind goes with the id comes first.
Entry* find_security(Lwm2mCoreContext& core, uint16_t short_server_id) {
  enum Rank : int { kOtherId = 0, kSameId = 1, kSameIdAndKind = 2 };
  return best_entry(core, [&](const Entry& entry) {
    if (entry.short_server_id != short_server_id) return kOtherId;
    return entry.is_bootstrap_server == (short_server_id == kBootstrapServerId) ? kSameIdAndKind
                                                                                : kSameId;
  });
}

const Uri* Lwm2m_GetServerURI(Lwm2mCoreContext& core, uint16_t short_server_id) {
  const Entry* entry = find_security(core, short_server_id);
  if (!entry) return nullptr;
  CORE_WARNING("Lwm2m_GetServerURI: %d %s\n", short_server_id, entry->uri.c_str());
  return &entry->uri;
}

Psk Lwm2m_GetAllPSKInfo(const Entry& account) {
  const Psk psk{util::as_bytes(account.identity), util::as_bytes(account.secret_key)};
  // Only a coaps server needs the keys, and without both its handshake cannot succeed.
  if (account.address && account.address->secure) {
    if (psk.identity.empty()) {
      CORE_ERROR("Lwm2m_GetAllPSKInfo: fail in retreiving PSK identity!");
    } else if (psk.key.empty()) {
      CORE_ERROR("Lwm2m_GetAllPSKInfo: fail in retreiving PSK secret!");
    }
  }
  return psk;
}

// Of the entries at the peer's address, that of a server the client is registered with comes
// first, then the bootstrap server's, then any other.
const Entry* find_security_of_peer(Lwm2mCoreContext& core, const Address& peer) {
  enum Rank : int { kNotAtPeer = 0, kAtPeer = 1, kBootstrapPeer = 2, kRegisteredPeer = 3 };
  return best_entry(core, [&](const Entry& entry) {
    if (!entry.address || !entry.address->same_endpoint(peer)) return kNotAtPeer;
    if (is_registered(core, entry.short_server_id)) return kRegisteredPeer;
    return entry.is_bootstrap_server ? kBootstrapPeer : kAtPeer;
  });
}

bool Lwm2mCore_IsNetworkAddressRevolved(Lwm2mCoreContext& core, Entry& entry) {
  if (!entry.address && entry.uri.size() > 1) {
    CORE_DEBUG("Lwm2mCore_IsNetworkAddressRevolved %s", entry.uri.c_str());
    entry.address = CoapBinding_ResolveUri(core.transport, entry.uri);
  }
  return entry.address.has_value();
}

bool set_secret_key(Lwm2mCoreContext& core, int32_t instance, util::Bytes key) {
  const Call call{core.client, {kSecurityObject, instance, kSecretKey, 0}};
  Entry* entry = Handlers::find(call);
  return entry && succeeded(write_bounded<&Entry::secret_key>(*entry, call, key)) &&
         core.object_tree.add(call.path);
}

bool decode_key(std::string_view text, Value& key) {
  if (!key.resize(text.size() / 2)) return false;
  return util::decode_hex(text, key.bytes()) || succeeded(key.set_text(text));
}

}  // namespace lwm2m
