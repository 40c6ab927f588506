// Timers that delete themselves (see owner.h), and the clock.
//
// All callbacks share one thread, so one that waits holds up the others. A callback may stop,
// start or reset its own timer. It is named as a Task's entry is:
//
//   timer_.create<&Agent::on_timeout>({.name = "AgentTmr"}, this)
//   timer_.start(ms_to_ticks(kTimeoutMs))
#pragma once

#include "kvax/hw_timer.h"
#include "kvax/os/owner.h"

namespace kvax {

// The time since power-on.
uint64_t uptime_ms();

struct TimerOptions {
  const char* name = nullptr;  // Not copied.
  Ticks period{1};
  bool periodic = false;
};

// Counts in ticks. It is created stopped.
class Timer : public Owner<KVAX_OS_TMR, kvax_os_tmr_deinit> {
 public:
  [[nodiscard]] OsResult create(const TimerOptions& options, KVAX_OS_TMR_CALLBACK callback,
                                void* argument);

  template <auto Callback, typename Context = void>
  [[nodiscard]] OsResult create(const TimerOptions& options, Context* context = nullptr) {
    const auto expired = [](KVAX_OS_TMR_HANDLE, void* argument) {
      detail::call_with<Callback, Context>(argument);
    };
    return create(options, expired, context);
  }

  // A running timer starts anew. A new period stays, and is at least one tick.
  OsResult start() const { return kvax_os_tmr_start(handle()); }
  OsResult start(Ticks period) const;
  OsResult stop() const { return kvax_os_tmr_stop(handle()); }

  bool running() const;
  Ticks remaining() const;
};

struct HwTimerOptions {
  uint64_t period_us = KVAX_HWTMR_MIN_PERIOD_US;
  bool periodic = false;
};

// Counts in microseconds. It is created stopped.
class HwTimer : public Owner<KVAX_HWTMR, kvax_hwTmr_deinit> {
 public:
  [[nodiscard]] bool create(const HwTimerOptions& options, KVAX_HWTMR_CALLBACK callback,
                            void* argument);

  template <auto Callback, typename Context = void>
  [[nodiscard]] bool create(const HwTimerOptions& options, Context* context = nullptr) {
    const auto expired = [](KVAX_HWTMR_HANDLE, void* argument) {
      detail::call_with<Callback, Context>(argument);
    };
    return create(options, expired, context);
  }

  // A running timer starts anew. A new period stays, and is at least the minimum.
  bool start() const { return kvax_hwTmr_start(handle()) == KVAX_HWTMR_SUCCESS; }
  bool start_us(uint64_t period_us) const;
  // Whether it was running.
  bool stop() const { return kvax_hwTmr_stop(handle()) == KVAX_HWTMR_SUCCESS; }

  bool set_periodic(bool periodic) const {
    return kvax_hwTmr_setItem(handle(), KVAX_HWTMR_PERIODIC, periodic) == KVAX_HWTMR_SUCCESS;
  }
  bool running() const;
};

}  // namespace kvax
