#include "kvax/rtc/calendar.h"

#include <cstdint>
#include <cstdlib>

#include "kvax/nv/nv_items.h"
#include "platform/calendar.h"
#include "util/bytes.h"

namespace kvax {
namespace {

// A calendar before this year has not been set since the module was made.
constexpr uint16_t kFirstSetYear = 2024;
constexpr uint64_t kMsPerSecond = 1000;
constexpr int32_t kSecondsPerQuarterHour = 900;
// As the rtc family takes it.
constexpr int kMaxTimeZone = 96;

}  // namespace

bool calendar_is_set() {
  return platform::from_gps_seconds(platform::gps_time_ms() / kMsPerSecond).year >= kFirstSetYear;
}

int32_t calendar_zone_seconds() {
  NvItems nv;
  if (!nv.open()) return 0;
  const auto item = nv.read(KVAX_NV_ITEM_TIME_ZONE);
  const auto stored = item ? util::ByteReader(*item).le16() : std::nullopt;
  if (!stored) return 0;
  const auto zone = static_cast<int16_t>(*stored);
  return std::abs(zone) <= kMaxTimeZone ? zone * kSecondsPerQuarterHour : 0;
}

}  // namespace kvax
