// What an agent presents to its bootstrap server: the server's URI, the endpoint name and the
// pre-shared key, for the profiles whose values come from the agent's own configuration file.
#pragma once

#include <optional>
#include <string_view>

#include "lwm2m/agent/config.h"
#include "lwm2m/common/transport.h"
#include "util/bytes.h"
#include "util/text.h"

namespace lwm2m::agent {

inline constexpr size_t kEndpointNameMax = 127;
inline constexpr size_t kPskIdentityMax = kMaxPskIdentityLength;
inline constexpr size_t kPskKeyBytesMax = kPskTextMax / 2;

using EndpointName = util::FixedText<kEndpointNameMax>;
using ServerUri = util::FixedText<kServerUriMax>;

struct Credentials {
  util::FixedText<kPskIdentityMax> identity;
  util::FixedText<kPskTextMax> key;  // Hexadecimal.
};

// A stored address without a scheme is a host: the scheme and port follow DTLS_ENABLED.
ServerUri bootstrap_server_uri(std::string_view stored, bool dtls_enabled);

// For TMO, TESTFEST, CUSTOM and unknown profiles; nothing for a profile whose name comes from the
// modem, or for a name that does not fit.
std::optional<EndpointName> configured_endpoint_name(const Lwm2mClientConfig& config);

// For TMO, TESTFEST, CUSTOM and unknown profiles, with the file's overrides applied.
Credentials configured_credentials(const Lwm2mClientConfig& config, std::string_view endpoint);

// What the modem and the factory say about the module, for the profiles whose endpoint names and
// keys come from there rather than from the agent's file.
struct DeviceIdentity {
  std::string_view imei;
  std::string_view terminal_id;  // Of the device-credential service.
  std::string_view model;
  std::string_view imsi;
  // As the agent uses it: its last digits (see msisdn_for()). Empty when the SIM has none.
  std::string_view msisdn;
  // The maker's bootstrap identity and key (hexadecimal), from the personalisation data or else
  // derived by the device-credential service.
  std::string_view bootstrap_identity;
  std::string_view bootstrap_key;
};

// Whether the profile's name and key need a DeviceIdentity.
bool needs_device_identity(Profile profile);

// The file's EP_NAME when EP_ID is set, for VZW, ATT and VARLO; otherwise the profile's own name.
// Nothing for a name that does not fit, or that needs an MSISDN that the device lacks.
std::optional<EndpointName> endpoint_name(const Lwm2mClientConfig& config,
                                          const DeviceIdentity& device);

// The profile's identity and key with the file's overrides applied. Nothing for the carriers' own
// derivations (VZW, ATT), which carrier_credentials() makes.
std::optional<Credentials> profile_credentials(const Lwm2mClientConfig& config,
                                               std::string_view endpoint,
                                               const DeviceIdentity& device);

// The file's IDENTITY and SECRET in place of the computed ones, where EP_ID_NAME and EP_ID_VALUE
// say so.
void apply_overrides(const Lwm2mClientConfig& config, Credentials& credentials);

// The key bytes of a hexadecimal text: two digits a byte, a last odd digit dropped, and any
// other character read as 0.
util::MutableBytes key_bytes(std::string_view hex, util::MutableBytes out);

}  // namespace lwm2m::agent
