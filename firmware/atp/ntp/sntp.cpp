#include "atp/ntp/sntp.h"

#include "util/bytes.h"

namespace ntp {
namespace {

// Leap indicator 0, version 4, mode 3 (client).
constexpr uint8_t kRequestHeader = 0x23;
constexpr uint8_t kModeMask = 0x07;
constexpr uint8_t kVersionShift = 3;
constexpr uint8_t kLeapShift = 6;
// A server that says its clock is not synchronised has no time to give.
constexpr uint8_t kLeapAlarm = 3;
constexpr uint8_t kLowestStratum = 1;
constexpr uint8_t kHighestStratum = 15;
constexpr uint8_t kServerMode = 4;
constexpr uint8_t kBroadcastMode = 5;

constexpr size_t kStratumOffset = 1;
constexpr size_t kOriginateOffset = 24;
constexpr size_t kTransmitOffset = 40;

// 1900 to 1970.
constexpr uint32_t kUnixEpochInNtpSeconds = 2208988800U;
constexpr uint64_t kMicrosPerSecond = 1'000'000;
constexpr unsigned kFractionBits = 32;
constexpr uint32_t kLongestWaitMs = 5000;

uint32_t be32_at(util::Bytes bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) << 24 |
         static_cast<uint32_t>(bytes[offset + 1]) << 16 |
         static_cast<uint32_t>(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

}  // namespace

Packet make_request(uint32_t nonce) {
  Packet packet{};
  packet[0] = kRequestHeader;
  const size_t fraction = kTransmitOffset + 4;
  for (size_t index = 0; index < 4; ++index) {
    packet[fraction + index] = static_cast<uint8_t>(nonce >> (24 - 8 * index));
  }
  return packet;
}

std::optional<UnixTime> read_reply(util::Bytes reply, uint32_t nonce) {
  if (reply.size() < kPacketSize) return std::nullopt;
  const uint8_t mode = reply[0] & kModeMask;
  const uint8_t version = (reply[0] >> kVersionShift) & kModeMask;
  const uint32_t seconds = be32_at(reply, kTransmitOffset);
  const uint32_t fraction = be32_at(reply, kTransmitOffset + 4);
  const bool answers_us =
      be32_at(reply, kOriginateOffset) == 0 && be32_at(reply, kOriginateOffset + 4) == nonce;
  const uint8_t stratum = reply[kStratumOffset];
  const bool synchronised = (reply[0] >> kLeapShift) != kLeapAlarm && stratum >= kLowestStratum &&
                            stratum <= kHighestStratum;
  // Only a transmit time of 0 in both words is no time: a whole second has a fraction of 0.
  const bool has_time = seconds != 0 || fraction != 0;
  if (version == 0 || !synchronised || !has_time ||
      (mode != kServerMode && mode != kBroadcastMode) || !answers_us) {
    return std::nullopt;
  }
  return to_unix_time(seconds, fraction);
}

UnixTime to_unix_time(uint32_t ntp_seconds, uint32_t fraction) {
  return {ntp_seconds - kUnixEpochInNtpSeconds,
          static_cast<uint32_t>((fraction * kMicrosPerSecond) >> kFractionBits)};
}

uint32_t next_wait_ms(uint32_t wait_ms) {
  return wait_ms < kLongestWaitMs / 2 ? 2 * wait_ms : kLongestWaitMs;
}

}  // namespace ntp
