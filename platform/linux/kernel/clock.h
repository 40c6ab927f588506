// The module's clock, and how it follows the host's.
//
// A speed-up applies only while every thread waits, and the clock then stops at the next deadline.
// Work is never sped up and a stall of the host counts for little, so neither a high speed nor a
// loaded machine makes a time-out overtake the answer that it guards.
#pragma once

#include <cstdint>

#include "platform/linux/scheduling.h"

namespace platform {

class Clock {
 public:
  unsigned speed() const { return speed_; }
  void set_speed(unsigned speed);

  // The time, while some thread is running.
  Micros now();
  // Accounts for work under simulated time, where it otherwise takes none.
  void charge(Micros work);

  // How long the host should wait for input before `deadline` counts as reached.
  Micros host_wait_for(Micros deadline) const;
  // Moves on after that wait: to the deadline, or less far when input ended it.
  void waited(Micros deadline, bool ended_by_input);

 private:
  int64_t host_time_passed();
  void spend(int64_t most);

  unsigned speed_ = host::kSimulatedTime;
  Micros now_ = 0;
  int64_t host_mark_ = 0;
  int64_t credit_ = 0;  // How far the clock is behind the host's; negative when it is ahead.
};

}  // namespace platform
