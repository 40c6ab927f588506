#include "lwm2m/agent/credentials.h"

#include <algorithm>

#include "kvax/info/device_credentials.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

constexpr std::string_view kSecureScheme = "coaps:";
constexpr std::string_view kPlainScheme = "coap:";
// Shorter than any URI with a scheme.
constexpr size_t kShortestUri = 5;
constexpr std::string_view kFixedEndpointName = "Varlo_Client";

bool names_from_file(Profile profile) {
  return profile == Profile::kTestfest || profile == Profile::kCustom;
}

// EP_ID lets the file name the endpoint of a profile that otherwise takes its name elsewhere.
bool file_names_endpoint(const Lwm2mClientConfig& config) {
  return config.ep_id && !config.ep_name.empty();
}

// Texts of the device-credential service, which it hands over on OsHeap.
template <size_t N>
bool assign_credential(util::FixedText<N>& out, char* (*source)()) {
  const kvax::Credential text(source());
  return text && out.assign(std::string_view(text.get()));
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
  EndpointName name;
  switch (config.profile) {
    case Profile::kVzw:
    case Profile::kAtt:
      if (!file_names_endpoint(config) || !name.assign(config.ep_name)) return std::nullopt;
      return name;
    case Profile::kVarlo:
      if (file_names_endpoint(config)) {
        if (!name.assign(config.ep_name)) return std::nullopt;
      } else if (!assign_credential(name, kvax_devcred_for_lwm2m_ids)) {
        return std::nullopt;
      }
      return name;
    case Profile::kTestfest:
    case Profile::kCustom:
      if (!name.assign(config.ep_name)) return std::nullopt;
      return name;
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
  } else if (config.profile == Profile::kVarlo) {
    // The maker's bootstrap keys are derived on the module; servers derive them the same way.
    if (!assign_credential(credentials.identity, kvax_devcred_bs_identity) ||
        !assign_credential(credentials.key, kvax_devcred_bs_key)) {
      LWM2M_ERROR("The maker's bootstrap credentials are not available");
    }
  } else {
    credentials.key.assign(config.default_psk);
  }
  if (config.ep_id_name && !config.identity.empty()) credentials.identity.assign(config.identity);
  if (config.ep_id_value && !config.secret.empty()) credentials.key.assign(config.secret);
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
