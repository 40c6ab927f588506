// Hardware timers: the platform's one-shot timers, with a state and an optional period.
#include "kvax/hw_timer.h"

#include "kvax/os/core/object.h"

using namespace kvax::core;

namespace kvax::core {

// What an attribute object hands on to its timer.
struct HwTimerSettings {
  KVAX_OS_RESULT_E set(uint32_t item, Value value) {
    switch (item) {
      case KVAX_HWTMR_CALLBACK_FUNCTION:
        return store(callback, value);
      case KVAX_HWTMR_ARGUMENT:
        return store(argument, value);
      case KVAX_HWTMR_PERIOD_TICKS:
        if (value.number() == 0) return KVAX_OS_BAD_PERIOD;
        period_us = ticks_to_us(value.number());
        return KVAX_OS_SUCCESS;
      case KVAX_HWTMR_PERIOD_US:
        set_period(value.number());
        return KVAX_OS_SUCCESS;
      case KVAX_HWTMR_PERIODIC:
        return store(periodic, value);
      case KVAX_HWTMR_AUTO_START:
        return store(auto_start, value);
      default:
        return KVAX_OS_INVALID;
    }
  }

  // 0 stays, for init and start to refuse.
  void set_period(uint64_t us) {
    period_us = us == 0 ? 0 : std::max<uint64_t>(us, KVAX_HWTMR_MIN_PERIOD_US);
  }

  KVAX_HWTMR_CALLBACK callback = nullptr;
  void* argument = nullptr;
  uint64_t period_us = 0;
  bool periodic = false;
  bool auto_start = false;
};

}  // namespace kvax::core

struct KVAX_HWTMR_ATTR : Tagged<tag("WHMT")>, HwTimerSettings {};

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

namespace {

KVAX_HWTMR_RESULT_E translate(KVAX_OS_RESULT_E result) {
  switch (result) {
    case KVAX_OS_SUCCESS:
      return KVAX_HWTMR_SUCCESS;
    case KVAX_OS_BAD_POINTER:
      return KVAX_HWTMR_BAD_POINTER;
    case KVAX_OS_NO_MEMORY:
      return KVAX_HWTMR_NO_MEMORY;
    case KVAX_OS_BAD_PERIOD:
      return KVAX_HWTMR_BAD_PERIOD;
    default:
      return KVAX_HWTMR_INVALID;
  }
}

// How a running timer refuses to change an item; KVAX_HWTMR_INVALID for one that never changes.
KVAX_HWTMR_RESULT_E refusal_of(uint32_t item) {
  switch (item) {
    case KVAX_HWTMR_CALLBACK_FUNCTION:
      return KVAX_HWTMR_CALLBACK_IN_USE;
    case KVAX_HWTMR_ARGUMENT:
      return KVAX_HWTMR_ARGUMENT_IN_USE;
    case KVAX_HWTMR_PERIOD_TICKS:
    case KVAX_HWTMR_PERIOD_US:
      return KVAX_HWTMR_PERIOD_IN_USE;
    case KVAX_HWTMR_PERIODIC:
      return KVAX_HWTMR_PERIODIC_IN_USE;
    default:
      return KVAX_HWTMR_INVALID;
  }
}

template <typename Record>
KVAX_HWTMR_RESULT_E set_long_period(Record* record, uint64_t period_us) {
  if (!record) return KVAX_HWTMR_BAD_POINTER;
  if (check(record) != KVAX_OS_SUCCESS) return KVAX_HWTMR_BAD_OBJECT;
  record->set_period(period_us);
  return KVAX_HWTMR_SUCCESS;
}

KVAX_OS_RESULT_E get_item(const KVAX_HWTMR& timer, uint32_t item, uintptr_t* out) {
  switch (item) {
    case KVAX_HWTMR_CALLBACK_FUNCTION:
      return report(out, timer.callback);
    case KVAX_HWTMR_ARGUMENT:
      return report(out, timer.argument);
    case KVAX_HWTMR_PERIOD_TICKS: {
      const auto ms = std::min<uint64_t>(timer.period_us / platform::kMicrosPerMs, UINT32_MAX);
      return report(out, kvax_os_ms2Ticks(static_cast<uint32_t>(ms)));
    }
    case KVAX_HWTMR_PERIOD_US:
      return report(out, static_cast<uint32_t>(timer.period_us));
    case KVAX_HWTMR_PERIODIC:
      return report(out, timer.periodic);
    case KVAX_HWTMR_AUTO_START:
      return report(out, timer.auto_start);
    case KVAX_HWTMR_STATE:
      return report(out, timer.state);
    default:
      return KVAX_OS_INVALID;
  }
}

}  // namespace

KVAX_HWTMR_RESULT_E kvax_hwTmr_setAttrItem(KVAX_HWTMR_ATTR_HANDLE* attr, uint32_t count, ...) {
  va_list arguments;
  va_start(arguments, count);
  const auto result = apply_items(attr, {count, arguments});
  va_end(arguments);
  return translate(result);
}

KVAX_HWTMR_RESULT_E kvax_hwTmr_attrSetPeriodUs64(KVAX_HWTMR_ATTR_HANDLE attr, uint64_t period_us) {
  return set_long_period(attr, period_us);
}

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
  return translate(get_item(*timer, item, out));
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
