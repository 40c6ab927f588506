// The address of a CoAP peer, as a plain value.
#pragma once

#include <array>
#include <cstdint>

#include "util/text.h"

namespace lwm2m {

struct Address {
  enum class Family : uint8_t { kNone = 0, kIpv4 = 2, kIpv6 = 10 };

  Family family = Family::kNone;
  std::array<uint8_t, 16> host = {};  // In network order. IPv4 fills the first four; the rest is 0.
  uint16_t port = 0;                  // In host order.
  bool secure = false;                // Reached through DTLS.

  bool operator==(const Address&) const = default;

  // The same family, host and port, whether secure or not.
  bool same_endpoint(const Address& other) const {
    return family == other.family && host == other.host && port == other.port;
  }
};

using AddressText = util::FixedText<63>;

// "192.0.2.1:5683" or "[2001:db8:0:0:0:0:0:1]:5683"; empty without a family.
AddressText address_text(const Address& address);

// The same after "coap://" or "coaps://".
AddressText address_uri(const Address& address);

}  // namespace lwm2m
