// DTLS alerts, which are also how the engine's steps report failure.
#pragma once

#include <cstdint>
#include <optional>

namespace lwm2m::dtls {

enum class AlertLevel : uint8_t { kWarning = 1, kFatal = 2 };

enum class AlertCode : uint8_t {
  kCloseNotify = 0,
  kUnexpectedMessage = 10,
  kHandshakeFailure = 40,
  kIllegalParameter = 47,
  kDecodeError = 50,
  kDecryptError = 51,
  kProtocolVersion = 70,
  kInsufficientSecurity = 71,
  kInternalError = 80,
  kNoRenegotiation = 100,
};

struct Alert {
  AlertLevel level;
  AlertCode code;
};

// Nothing when a step went well, else the alert that tells the peer why not.
using Failure = std::optional<Alert>;
inline constexpr std::nullopt_t kNoFailure = std::nullopt;

constexpr Alert fatal(AlertCode code) { return {AlertLevel::kFatal, code}; }

}  // namespace lwm2m::dtls
