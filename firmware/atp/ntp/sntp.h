// One SNTP exchange, version 4 in client mode: the request, the check of a reply, and the time
// that it carries. Replies come from the network, so any bytes may arrive here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "util/bytes.h"

namespace ntp {

inline constexpr size_t kPacketSize = 48;
using Packet = std::array<uint8_t, kPacketSize>;

// Seconds and microseconds since 1970-01-01 00:00:00 UTC.
struct UnixTime {
  uint32_t seconds;
  uint32_t microseconds;
};

// All zero but the first byte and the fraction of the transmit time, which holds the nonce.
Packet make_request(uint32_t nonce);

// The server's transmit time, when the bytes are a server's answer to the request of `nonce`.
std::optional<UnixTime> read_reply(util::Bytes reply, uint32_t nonce);

UnixTime to_unix_time(uint32_t ntp_seconds, uint32_t fraction);

// How long the attempt after one that waited `wait_ms` waits.
uint32_t next_wait_ms(uint32_t wait_ms);

}  // namespace ntp
