// The time base of registration, bootstrap, observation and the agents.
#pragma once

#include <cstdint>
#include <limits>

namespace lwm2m {

inline constexpr int64_t kMsPerSecond = 1000;

// The real-time clock in milliseconds; 0 when it cannot be read.
int64_t lwm2m_rtc_time_ms();

// A server or the host may set the clock back. Whatever was stamped before that counts as long
// expired, since waiting for the clock to catch up could take years.
constexpr int64_t elapsed_ms(int64_t stamp, int64_t now) {
  constexpr int64_t kAges = std::numeric_limits<int64_t>::max() / 2;
  return stamp > now ? kAges : now - stamp;
}

}  // namespace lwm2m
