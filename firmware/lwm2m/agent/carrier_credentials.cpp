#include "lwm2m/agent/carrier_credentials.h"

#include <mbedtls/sha256.h>

#include <array>

#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

using Config = Lwm2mClientConfig;
using Text = util::FixedText<kAttCredentialMax>;

constexpr size_t kSha256Length = 32;

// The models that ATT gave bootstrap credentials for; a model that is not here, or whose identity
// is empty, is unknown.
struct AttModel {
  std::string_view model;
  Text Config::*identity;
  Text Config::*key;
};
constexpr AttModel kAttModels[] = {
    {"RK520C1-NA", &Config::att_rk520c1_na_identity, &Config::att_rk520c1_na_key},
    {"RK520C1-WW", &Config::att_rk520c1_ww_identity, &Config::att_rk520c1_ww_key},
    {"DV734C1-NA", &Config::att_dv734c1_na_identity, &Config::att_dv734c1_na_key},
    {"RK520C1-E2", &Config::att_rk520c1_e2_identity, &Config::att_rk520c1_e2_key},
};

const AttModel* att_model(const Config& config, std::string_view model) {
  for (const AttModel& row : kAttModels) {
    if (row.model == model && !(config.*row.identity).empty()) return &row;
  }
  return nullptr;
}

Credentials att_credentials(const Config& config, std::string_view endpoint,
                            const DeviceIdentity& device) {
  Credentials credentials;
  if (const AttModel* row = att_model(config, device.model)) {
    credentials.identity.assign(config.*row->identity);
    credentials.key.assign(config.*row->key);
    return credentials;
  }
  LWM2M_WARNING("PSK_Unknown Model");
  credentials.identity.assign(config.identity.empty() ? endpoint : config.identity.view());
  credentials.key.assign(device.imsi.empty() ? config.secret.view() : device.imsi);
  return credentials;
}

// A module that the factory bootstrapped presents its endpoint name and the key that its last
// bootstrap left, or one derived from its IMEI; any other presents its MSISDN and the carrier's
// common key until it is bootstrapped.
Credentials vzw_credentials(const Config& config, std::string_view endpoint,
                            const DeviceIdentity& device, const BootstrapDetection& detection) {
  Credentials credentials;
  if (detection.factory_bootstrapped) {
    LWM2M_INFO("VZW module already Factory BStrapped");
    credentials.identity.assign(endpoint);
    LWM2M_DEBUG("bootstrapDet.pskFound is (%d)", detection.saved_key.has_value());
    if (detection.saved_key) {
      credentials.key.assign(*detection.saved_key);
    } else {
      util::FixedText<kEndpointNameMax> text(config.vzw_key_prefix);
      text.append(device.imei);
      text.append(config.boot_short_server_id);
      credentials.key.assign(sha256_text(text));
    }
  } else {
    LWM2M_INFO("VZW module to be bootstrapped");
    if (const auto name = vzw_msisdn_name(device.imei, device.msisdn)) {
      credentials.identity.assign(*name);
    }
    // Which key the carrier expects of a module that holds a saved key but was not bootstrapped
    // by the factory is not known; the saved key is the one a server gave it.
    credentials.key.assign(detection.saved_key ? *detection.saved_key
                                               : sha256_text(config.vzw_domain).view());
  }
  util::FixedText<kEndpointNameMax> diagnostics(device.imei);
  diagnostics.append(config.vzw_diagnostics_suffix);
  savePskForDiagSrvVzw(sha256_text(diagnostics), device.imei);
  apply_overrides(config, credentials);
  savePskForVerizon(credentials.key);
  return credentials;
}

}  // namespace

Sha256Text sha256_text(std::string_view text) {
  std::array<uint8_t, kSha256Length> digest{};
  Sha256Text hex;
  if (mbedtls_sha256_ret(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest.data(),
                         /*is224=*/0) != 0) {
    return hex;
  }
  char digits[kSha256TextLength + 1];
  if (util::encode_hex(digest, digits, util::HexCase::kLower)) hex.assign(digits);
  return hex;
}

std::optional<EndpointName> vzw_msisdn_name(std::string_view imei, std::string_view msisdn) {
  const EndpointName imei_text(imei);
  const EndpointName msisdn_text(msisdn);
  EndpointName name;
  if (!name.appendf("urn:imei-msisdn:%s-%s", imei_text.c_str(), msisdn_text.c_str())) {
    return std::nullopt;
  }
  return name;
}

std::optional<Credentials> carrier_credentials(const Config& config, std::string_view endpoint,
                                               const DeviceIdentity& device,
                                               const BootstrapDetection& detection) {
  switch (config.profile) {
    case Profile::kVzw:
      return vzw_credentials(config, endpoint, device, detection);
    case Profile::kAtt: {
      Credentials credentials = att_credentials(config, endpoint, device);
      apply_overrides(config, credentials);
      return credentials;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace lwm2m::agent
