#include <utility>

#include "platform/linux/scheduling.h"

namespace platform {
namespace {

host::WorkQueue& expiries() {
  static auto& queue = *new host::WorkQueue("timers", host::kTimerPriority);
  return queue;
}

}  // namespace

void Timer::start(Micros delay) {
  const InterruptLock lock;
  stop();
  job_ = expiries().post(
      [this] {
        job_ = 0;
        callback_(context_);
      },
      delay);
}

void Timer::stop() {
  if (running()) expiries().cancel(std::exchange(job_, 0));
}

}  // namespace platform
