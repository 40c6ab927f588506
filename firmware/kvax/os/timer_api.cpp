// Software timers: a hardware timer each, counted in ticks, that can tell the time it has left.
#include "kvax/os/core/object.h"
#include "kvax/os/timer.h"

using namespace kvax::core;

namespace kvax::core {

// What an attribute object hands on to its timer.
struct TimerSettings {
  KVAX_OS_RESULT_E set(uint32_t item, Value value) {
    switch (item) {
      case KVAX_OS_TMR_CALLBACK_FUNCTION:
        return store(callback, value);
      case KVAX_OS_TMR_ARGUMENT:
        return store(argument, value);
      case KVAX_OS_TMR_PERIOD:
        return store(period, value);
      case KVAX_OS_TMR_PERIODIC:
        return store(periodic, value);
      case KVAX_OS_TMR_AUTO_START:
        return store(auto_start, value);
      default:
        return names.set_attribute(item, value);
    }
  }

  Names names;
  KVAX_OS_TMR_CALLBACK callback = nullptr;
  void* argument = nullptr;
  uint32_t period = 0;
  bool periodic = false;
  bool auto_start = false;
};

}  // namespace kvax::core

struct KVAX_OS_TMR_ATTR : Tagged<tag("TMAT")>, TimerSettings {};

struct KVAX_OS_TMR : Tagged<tag("TMR_")>, TimerSettings {
  explicit KVAX_OS_TMR(const KVAX_OS_TMR_ATTR& attr) : TimerSettings(attr) {}

  // The callback comes last, since it may delete the timer.
  void on_expiry() {
    if (periodic) {
      started_ms = kvax::uptime_ms();
    } else {
      state = KVAX_OS_TMR_STOPPED;
    }
    if (callback) callback(this, argument);
  }

  uint32_t remaining_ticks() const {
    if (state != KVAX_OS_TMR_RUNNING) return 0;
    const auto elapsed = kvax_os_ms2Ticks(static_cast<uint32_t>(kvax::uptime_ms() - started_ms));
    return period - std::min(elapsed, period);
  }

  kvax::HwTimer hardware;
  uint64_t started_ms = 0;
  KVAX_OS_TMR_STATE_E state = KVAX_OS_TMR_CREATED;
};

namespace {

// How a running timer refuses to change an item; KVAX_OS_INVALID for one that is not of that sort.
KVAX_OS_RESULT_E refusal_of(uint32_t item) {
  switch (item) {
    case KVAX_OS_TMR_CALLBACK_FUNCTION:
      return KVAX_OS_CALLBACK_IN_USE;
    case KVAX_OS_TMR_ARGUMENT:
      return KVAX_OS_ARGUMENT_IN_USE;
    case KVAX_OS_TMR_PERIOD:
      return KVAX_OS_PERIOD_IN_USE;
    case KVAX_OS_TMR_PERIODIC:
      return KVAX_OS_PERIODIC_IN_USE;
    default:
      return KVAX_OS_INVALID;
  }
}

}  // namespace

KVAX_OS_RESULT_E kvax_os_tmr_setAttrItem(KVAX_OS_TMR_ATTR_HANDLE* attr, uint32_t count, ...) {
  va_list arguments;
  va_start(arguments, count);
  const auto result = apply_items(attr, {count, arguments});
  va_end(arguments);
  return result;
}

KVAX_OS_RESULT_E kvax_os_tmr_init(KVAX_OS_TMR_HANDLE* timer, KVAX_OS_TMR_ATTR_HANDLE* attr) {
  if (const auto error = check_init(timer, attr)) return error;
  if ((*attr)->period == 0) return KVAX_OS_BAD_PERIOD;
  auto record = kvax::try_make_unique<KVAX_OS_TMR>(**attr);
  if (!record) return KVAX_OS_NO_MEMORY;
  if (!record->hardware.create<&KVAX_OS_TMR::on_expiry>({.periodic = record->periodic},
                                                        record.get())) {
    destroy(record.release());
    return KVAX_OS_TIMER_REFUSED;
  }

  *timer = record.release();
  consume(attr);
  return (*timer)->auto_start ? kvax_os_tmr_start(*timer) : KVAX_OS_SUCCESS;
}

KVAX_OS_RESULT_E kvax_os_tmr_deinit(KVAX_OS_TMR_HANDLE timer) { return destroy(timer); }

KVAX_OS_RESULT_E kvax_os_tmr_start(KVAX_OS_TMR_HANDLE timer) {
  if (const auto error = check(timer)) return error;
  timer->started_ms = kvax::uptime_ms();
  timer->state = KVAX_OS_TMR_RUNNING;
  const bool started = timer->hardware.start_us(ticks_to_us(timer->period));
  return started ? KVAX_OS_SUCCESS : KVAX_OS_TIMER_REFUSED;
}

KVAX_OS_RESULT_E kvax_os_tmr_stop(KVAX_OS_TMR_HANDLE timer) {
  if (const auto error = check(timer)) return error;
  timer->hardware.stop();
  timer->state = KVAX_OS_TMR_STOPPED;
  return KVAX_OS_SUCCESS;
}

KVAX_OS_RESULT_E kvax_os_tmr_getItem(KVAX_OS_TMR_HANDLE timer, uint32_t item, uintptr_t* out,
                                     size_t length) {
  if (const auto error = check(timer, out)) return error;
  switch (item) {
    case KVAX_OS_ITEM_USER_NAME:  // Unlike other kinds, a timer does not fall back on its name.
      return report_name(out, length, timer->names.user_name);
    case KVAX_OS_TMR_CALLBACK_FUNCTION:
      return report(out, timer->callback);
    case KVAX_OS_TMR_ARGUMENT:
      return report(out, timer->argument);
    case KVAX_OS_TMR_PERIOD:
      return report(out, timer->period);
    case KVAX_OS_TMR_REMAINING:
      return report(out, timer->remaining_ticks());
    case KVAX_OS_TMR_PERIODIC:
      return report(out, timer->periodic);
    case KVAX_OS_TMR_AUTO_START:
      return report(out, timer->auto_start);
    case KVAX_OS_TMR_STATE:
      return report(out, timer->state);
    default:
      return timer->names.get_item(item, out, length);
  }
}

KVAX_OS_RESULT_E kvax_os_tmr_setItem(KVAX_OS_TMR_HANDLE timer, uint32_t item, uintptr_t value) {
  if (const auto error = check(timer)) return error;
  const Value wanted(value);
  const KVAX_OS_RESULT_E refusal = refusal_of(item);
  if (refusal == KVAX_OS_INVALID) return timer->names.set_item(item, wanted);
  if (timer->state == KVAX_OS_TMR_RUNNING) return refusal;

  if (item == KVAX_OS_TMR_PERIOD && wanted.number() == 0) return KVAX_OS_INVALID;
  if (item == KVAX_OS_TMR_PERIODIC && !timer->hardware.set_periodic(wanted.number() != 0)) {
    return KVAX_OS_INVALID;
  }
  return timer->set(item, wanted);
}
