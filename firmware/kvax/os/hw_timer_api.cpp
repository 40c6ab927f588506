// Hardware timers: the platform's one-shot timers, with a state and an optional period.
#include "kvax/hw_timer.h"

#include "kvax/os/core/hw_timer_settings.h"

using namespace kvax::core;

struct KVAX_HWTMR : Tagged<tag("MTWH")>, HwTimerSettings {
  explicit KVAX_HWTMR(const KVAX_HWTMR_ATTR& attr) : HwTimerSettings(attr) {}

  // The callback comes last, since it may delete the timer.
  static void on_expiry(void* context) {
    auto* timer = static_cast<KVAX_HWTMR*>(context);
    timer->state = KVAX_HWTMR_STOPPED;
    if (timer->periodic) kvax_hwTmr_start(timer);
    if (timer->callback) timer->callback(timer, timer->argument);
  }

  platform::Timer platform_timer{on_expiry, this};
  KVAX_HWTMR_STATE_E state = KVAX_HWTMR_DEFINED;
};

KVAX_HWTMR_RESULT_E kvax_hwTmr_init(KVAX_HWTMR_HANDLE* timer, KVAX_HWTMR_ATTR_HANDLE* attr) {
  if (const auto error = check_init(timer, attr)) return translate(error);
  if ((*attr)->period_us == 0) return KVAX_HWTMR_BAD_PERIOD;
  if (const auto error = finish_init(timer, attr)) {
    consume(attr);
    return translate(error);
  }
  return (*timer)->auto_start ? kvax_hwTmr_start(*timer) : KVAX_HWTMR_SUCCESS;
}

KVAX_HWTMR_RESULT_E kvax_hwTmr_deinit(KVAX_HWTMR_HANDLE timer) { return translate(destroy(timer)); }

KVAX_HWTMR_RESULT_E kvax_hwTmr_start(KVAX_HWTMR_HANDLE timer) {
  if (const auto error = check(timer)) return translate(error);
  if (timer->period_us == 0) return KVAX_HWTMR_BAD_PERIOD;
  // Before it is armed, or a quick expiry could be overwritten.
  timer->state = KVAX_HWTMR_RUNNING;
  timer->platform_timer.start(timer->period_us);
  return KVAX_HWTMR_SUCCESS;
}

KVAX_HWTMR_RESULT_E kvax_hwTmr_stop(KVAX_HWTMR_HANDLE timer) {
  if (const auto error = check(timer)) return translate(error);
  if (timer->state == KVAX_HWTMR_DEFINED) return KVAX_HWTMR_NEVER_STARTED;
  if (timer->state == KVAX_HWTMR_STOPPED) return KVAX_HWTMR_ALREADY_STOPPED;
  timer->platform_timer.stop();
  timer->state = KVAX_HWTMR_STOPPED;
  return KVAX_HWTMR_SUCCESS;
}

KVAX_HWTMR_RESULT_E kvax_hwTmr_getItem(KVAX_HWTMR_HANDLE timer, uint32_t item, uintptr_t* out) {
  if (const auto error = check(timer, out)) return translate(error);
  return translate(get_item(*timer, timer->state, item, out));
}

KVAX_HWTMR_RESULT_E kvax_hwTmr_setItem(KVAX_HWTMR_HANDLE timer, uint32_t item, uintptr_t value) {
  if (const auto error = check(timer)) return translate(error);
  const KVAX_HWTMR_RESULT_E refusal = refusal_of(item);
  if (refusal == KVAX_HWTMR_INVALID || timer->state == KVAX_HWTMR_RUNNING) return refusal;
  if (item == KVAX_HWTMR_PERIOD_US && Value(value).number() == 0) return KVAX_HWTMR_BAD_PERIOD;
  return translate(timer->set(item, Value(value)));
}

KVAX_HWTMR_RESULT_E kvax_hwTmr_setPeriodUs64(KVAX_HWTMR_HANDLE timer, uint64_t period_us) {
  return set_long_period(timer, period_us);
}

KVAX_HWTMR_RESULT_E kvax_hwTmr_timeGet_ms(uint64_t* milliseconds) {
  if (!milliseconds) return KVAX_HWTMR_BAD_POINTER;
  *milliseconds = platform::uptime_ms();
  return KVAX_HWTMR_SUCCESS;
}
