#include "platform/linux/kernel/clock.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace platform {
namespace {

// The most that one stretch of work adds, however long the host took over it.
constexpr int64_t kLongestWork = 2000;
// The host cannot sleep as briefly as the modem takes for a query, so the clock may run ahead.
constexpr int64_t kLongestLead = 1000;

}  // namespace

void Clock::set_speed(unsigned speed) {
  speed_ = speed;
  credit_ = 0;
  host_time_passed();
}

Micros Clock::now() {
  if (speed_ != host::kSimulatedTime) {
    const int64_t passed = host_time_passed();
    credit_ += passed;
    spend(std::min(passed, kLongestWork));
  }
  return now_;
}

void Clock::charge(Micros work) {
  if (speed_ == host::kSimulatedTime) now_ += work;
}

Micros Clock::host_wait_for(Micros deadline) const {
  if (deadline == host::kForever) return host::kForever;
  if (speed_ == host::kSimulatedTime) return 0;
  const int64_t missing = static_cast<int64_t>(deadline - now_) - credit_;
  return missing <= kLongestLead ? 0 : static_cast<Micros>(missing) / speed_;
}

void Clock::waited(Micros deadline, bool ended_by_input) {
  const int64_t distance =
      deadline == host::kForever ? INT64_MAX : static_cast<int64_t>(deadline - now_);
  credit_ += host_time_passed() * speed_;
  if (ended_by_input) {
    spend(distance);
  } else {
    now_ = deadline;
    credit_ -= distance;
  }
  // Only real time is worth catching up with.
  if (speed_ != 1) credit_ = std::clamp<int64_t>(credit_, -kLongestLead, 0);
}

int64_t Clock::host_time_passed() {
  using namespace std::chrono;
  const int64_t host = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  return host - std::exchange(host_mark_, host);
}

void Clock::spend(int64_t most) {
  const int64_t step = std::clamp<int64_t>(credit_, 0, most);
  now_ += static_cast<Micros>(step);
  credit_ -= step;
}

}  // namespace platform
