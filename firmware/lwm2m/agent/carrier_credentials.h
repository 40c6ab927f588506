// The carriers' own credentials: VZW derives its keys from the IMEI and texts of its settings,
// ATT looks its bootstrap keys up by the module's model. Both are made from what the module says
// about itself and what the value files say about earlier bootstraps.
//
//   const BootstrapDetection detection{.factory_bootstrapped = config.use_factory_bs != 0,
//                                      .saved_key = restored.saved_key};
//   const Credentials credentials = carrier_credentials(config, endpoint, device, detection);
#pragma once

#include <optional>
#include <string_view>

#include "lwm2m/agent/config.h"
#include "lwm2m/agent/credentials.h"
#include "util/text.h"

namespace lwm2m::agent {

inline constexpr size_t kSha256TextLength = 64;
using Sha256Text = util::FixedText<kSha256TextLength>;

// The SHA-256 digest of a text as 64 lower-case hexadecimal digits.
Sha256Text sha256_text(std::string_view text);

// What the value files said before the client started.
struct BootstrapDetection {
  // USE_FACTORY_BS once the files were looked at: the module holds a server's account already.
  bool factory_bootstrapped = false;
  // The key that an earlier bootstrap left, as hexadecimal text.
  std::optional<std::string_view> saved_key;
};

// The VZW endpoint name of EP_NAME_MODE 1; nothing when it does not fit.
std::optional<EndpointName> vzw_msisdn_name(std::string_view imei, std::string_view msisdn);

// The bootstrap identity and key of the VZW and ATT profiles with the file's overrides applied;
// nothing for other profiles. VZW leaves its keys in the carrier key store, where the client core
// finds them. The keys are never traced.
std::optional<Credentials> carrier_credentials(const Lwm2mClientConfig& config,
                                               std::string_view endpoint,
                                               const DeviceIdentity& device,
                                               const BootstrapDetection& detection);

}  // namespace lwm2m::agent
