// The parts of a "coap://" or "coaps://" URI.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lwm2m {

struct CoapUri {
  std::string_view origin;  // The scheme and the authority.
  std::string_view host;    // Without brackets.
  bool bracketed = false;
  uint16_t port = 0;
  bool secure = false;
  std::string_view reference;  // The path and the query.
};

// Nothing for another scheme, an empty host, or a port that is not 1 to 65535.
std::optional<CoapUri> parse_coap_uri(std::string_view text);

}  // namespace lwm2m
