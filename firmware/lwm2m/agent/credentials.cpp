#include "lwm2m/agent/credentials.h"

#include <algorithm>

#include "lwm2m/agent/carrier_credentials.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

constexpr std::string_view kSecureScheme = "coaps:";
constexpr std::string_view kPlainScheme = "coap:";
// Shorter than any URI with a scheme.
constexpr size_t kShortestUri = 5;
constexpr std::string_view kFixedEndpointName = "Varlo_Client";
constexpr std::string_view kVzwNamePrefix = "urn:imei:";
// EP_NAME_MODE 1: the VZW name carries the MSISDN as well.
constexpr uint8_t kVzwNameWithMsisdn = 1;

bool names_from_file(Profile profile) {
  return profile == Profile::kTestfest || profile == Profile::kCustom;
}

}  // namespace

ServerUri bootstrap_server_uri(std::string_view stored, bool dtls_enabled) {
  ServerUri uri;
  const bool has_scheme = stored.starts_with(kSecureScheme) || stored.starts_with(kPlainScheme);
  if (stored.size() < kShortestUri || !has_scheme) {
    LWM2M_INFO("old address configuration management");
    const auto host = static_cast<int>(stored.size());
    if (dtls_enabled) {
      uri.appendf("coaps://%.*s:5684", host, stored.data());
    } else {
      uri.appendf("coap://%.*s:5683", host, stored.data());
    }
  } else {
    LWM2M_INFO("New address configuration management");
    uri.assign(stored);
  }
  LWM2M_INFO("Server URI: %s", uri.c_str());
  return uri;
}

std::optional<EndpointName> configured_endpoint_name(const Lwm2mClientConfig& config) {
  switch (config.profile) {
    case Profile::kVzw:
    case Profile::kAtt:
    case Profile::kVarlo:
      return std::nullopt;
    case Profile::kTestfest:
    case Profile::kCustom: {
      EndpointName name;
      if (!name.assign(config.ep_name)) return std::nullopt;
      return name;
    }
    case Profile::kTmo:
      break;
  }
  return EndpointName(kFixedEndpointName);
}

Credentials configured_credentials(const Lwm2mClientConfig& config, std::string_view endpoint) {
  Credentials credentials;
  if (names_from_file(config.profile)) {
    credentials.identity.assign(config.identity.empty() ? endpoint : config.identity.view());
    credentials.key.assign(config.secret.empty() ? config.default_psk.view()
                                                 : config.secret.view());
  } else {
    credentials.key.assign(config.default_psk);
  }
  apply_overrides(config, credentials);
  return credentials;
}

void apply_overrides(const Lwm2mClientConfig& config, Credentials& credentials) {
  if (config.ep_id_name && !config.identity.empty()) credentials.identity.assign(config.identity);
  if (config.ep_id_value && !config.secret.empty()) credentials.key.assign(config.secret);
}

bool needs_device_identity(Profile profile) {
  return profile == Profile::kVzw || profile == Profile::kAtt || profile == Profile::kVarlo;
}

std::optional<EndpointName> endpoint_name(const Lwm2mClientConfig& config,
                                          const DeviceIdentity& device) {
  if (!needs_device_identity(config.profile)) return configured_endpoint_name(config);
  EndpointName name;
  bool fits = true;
  if (config.ep_id && !config.ep_name.empty()) {
    fits = name.assign(config.ep_name);
  } else if (config.profile == Profile::kVzw) {
    if (config.ep_name_mode == kVzwNameWithMsisdn) {
      if (device.msisdn.empty()) return std::nullopt;
      return vzw_msisdn_name(device.imei, device.msisdn);
    }
    fits = name.assign(kVzwNamePrefix) && name.append(device.imei);
  } else if (config.profile == Profile::kAtt) {
    fits = name.assign(device.imei);
  } else {
    fits = name.assign(device.terminal_id);
  }
  if (!fits || name.empty()) return std::nullopt;
  return name;
}

std::optional<Credentials> profile_credentials(const Lwm2mClientConfig& config,
                                               std::string_view endpoint,
                                               const DeviceIdentity& device) {
  if (config.profile == Profile::kVzw || config.profile == Profile::kAtt) return std::nullopt;
  if (config.profile != Profile::kVarlo) return configured_credentials(config, endpoint);
  Credentials credentials;
  credentials.identity.assign(device.bootstrap_identity);
  credentials.key.assign(device.bootstrap_key);
  apply_overrides(config, credentials);
  return credentials;
}

util::MutableBytes key_bytes(std::string_view hex, util::MutableBytes out) {
  const size_t count = std::min(hex.size() / 2, out.size());
  for (size_t index = 0; index < count; ++index) {
    const uint8_t high = util::hex_digit(hex[2 * index]).value_or(0);
    const uint8_t low = util::hex_digit(hex[2 * index + 1]).value_or(0);
    out[index] = static_cast<uint8_t>(high << 4 | low);
  }
  return out.first(count);
}

}  // namespace lwm2m::agent
