#include "kvax/rtc/calendar.h"

#include <cstdint>

#include "platform/calendar.h"

namespace kvax {
namespace {

// A calendar before this year has not been set since the module was made.
constexpr uint16_t kFirstSetYear = 2024;
constexpr uint64_t kMsPerSecond = 1000;

}  // namespace

bool calendar_is_set() {
  return platform::from_gps_seconds(platform::gps_time_ms() / kMsPerSecond).year >= kFirstSetYear;
}

}  // namespace kvax
