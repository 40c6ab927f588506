// Command SMS as the maker's server makes them, for the tests.
#pragma once

#include <string>

#include "lwm2m/sms/command_sms.h"

namespace lwm2m::sms::testing {

// The fields, padded with '0' to the whole plaintext.
inline Plaintext plaintext_of(const std::string& fields) {
  Plaintext plaintext;
  plaintext.fill('0');
  std::copy(fields.begin(), fields.end(), plaintext.begin());
  return plaintext;
}

inline std::string command_sms(const CommandKey& key, std::string_view imei, CommandKind kind,
                               const std::string& fields) {
  const auto sealed = smsEncrypt(key, imei, kind, plaintext_of(fields));
  if (!sealed) return {};
  std::array<char, kEncodedLength> encoded{};
  base64_encode(encoded, *sealed);
  return "VLQ:" + std::string(kind_text(kind)) + std::string(encoded.data(), encoded.size());
}

}  // namespace lwm2m::sms::testing
