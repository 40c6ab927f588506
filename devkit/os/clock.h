// The kit's clock. With RK_CLOCK_SPEED=N in the environment, ticks, sleeps and timed waits run N
// times faster, to keep pace with a virtual module that was started with `--speed N`.
#pragma once

#include <cstdint>

namespace devkit::os {

// Wraps after 49 days: only unsigned differences mean anything.
uint32_t tick_ms();

inline uint32_t ms_since(uint32_t tick) { return tick_ms() - tick; }

// A sleep of 0 only offers the processor to other threads.
void sleep_ms(uint32_t ms);

// How long a wait of `ms` lasts on the wall clock. A wait never shrinks to nothing.
uint32_t wall_ms(uint32_t ms);

// Makes short sleeps last what they ask, for the rest of the process's life.
void raise_timer_resolution();

struct LocalTime {
  int year, month, day;
  int hour, minute, second;
};

LocalTime local_time();

}  // namespace devkit::os
