// The tick counter and conversions. They go through single precision, as callers have always seen
// them do, so beyond some hours they are no longer exact.
#include "kvax/os/core/object.h"

namespace {

constexpr float kMsPerTick = kvax::core::kMsPerTick;
constexpr double kTicksPerMs = 1.0 / kMsPerTick;

}  // namespace

platform::Micros kvax::core::ticks_to_us(uint32_t ticks) {
  return static_cast<uint64_t>(kMsPerTick * static_cast<float>(ticks)) * platform::kMicrosPerMs;
}

uint32_t kvax_os_ms2Ticks(uint32_t milliseconds) {
  if (milliseconds == 0) return 0;
  const auto ticks = static_cast<float>(static_cast<float>(milliseconds) * kTicksPerMs);
  return static_cast<uint32_t>(ticks) + 1;
}

uint32_t kvax_os_getSysTicks() { return platform::tick_count(); }

void kvax_os_setSysTicks(uint32_t ticks) { platform::set_tick_count(ticks); }
