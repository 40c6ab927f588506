#include "devkit/os/clock.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace devkit::os {
namespace {

constexpr long kFastestClock = 1000;

uint32_t clock_speed() {
  static const uint32_t speed = [] {
    const char* text = std::getenv("RK_CLOCK_SPEED");
    const long wanted = text ? std::strtol(text, nullptr, 10) : 1;
    return static_cast<uint32_t>(std::clamp(wanted, 1L, kFastestClock));
  }();
  return speed;
}

}  // namespace

uint32_t tick_ms() {
  using namespace std::chrono;
  static const auto start = steady_clock::now();
  const auto elapsed = duration_cast<microseconds>(steady_clock::now() - start) * clock_speed();
  return static_cast<uint32_t>(duration_cast<milliseconds>(elapsed).count());
}

uint32_t wall_ms(uint32_t ms) { return ms / clock_speed() + (ms % clock_speed() != 0); }

}  // namespace devkit::os
