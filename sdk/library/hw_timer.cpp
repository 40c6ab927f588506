// The timer itself is the firmware's. Its callback, and a copy of its settings, stay here.
#include "records/hw_timer.h"

#include "kvax/os/core/hw_timer_settings.h"
#include "library/call.h"

using namespace kvax::core;
using namespace kvax::rm;
using namespace kvax::rm::hw_timer;

struct KVAX_HWTMR {
  static constexpr uint32_t kTag = tag("MTWH");

  void clear_tag() { *static_cast<volatile uint32_t*>(&shared.tag) = 0; }

  ProgramTimer shared{.tag = kTag, .flags = ProgramTimer::kLongPeriod};
  HwTimerSettings settings;
  KVAX_HWTMR_STATE_E state = KVAX_HWTMR_DEFINED;
  platform::Micros first_due = 0;
  bool period_changed = false;  // A 64-bit period travels only with an init request.
};

namespace {

template <typename Operation>
KVAX_HWTMR_RESULT_E ask(Operation operation, typename Operation::Request request) {
  return static_cast<KVAX_HWTMR_RESULT_E>(call(operation, request, KVAX_HWTMR_INVALID));
}

KVAX_HWTMR_RESULT_E create_in_firmware(KVAX_HWTMR& timer) {
  const uint64_t period = timer.settings.period_us;
  return ask(kInit, {.handle = to_word(&timer),
                     .period_us = static_cast<uint32_t>(period),
                     .periodic = timer.settings.periodic,
                     .version = Init::kHasOptions,
                     .period_us_high = static_cast<uint32_t>(period >> 32)});
}

// An expiry that was on its way when the timer was stopped or started anew no longer counts.
void on_expiry(const Listener& listener, const KVAX_RM_REQUEST&) {
  auto* timer = static_cast<KVAX_HWTMR*>(listener.context);
  if (timer->state != KVAX_HWTMR_RUNNING || platform::uptime_us() < timer->first_due) return;
  if (!timer->settings.periodic) timer->state = KVAX_HWTMR_STOPPED;
  if (timer->settings.callback) timer->settings.callback(timer, timer->settings.argument);
}

}  // namespace

KVAX_HWTMR_RESULT_E kvax_hwTmr_init(KVAX_HWTMR_HANDLE* timer, KVAX_HWTMR_ATTR_HANDLE* attr) {
  if (const auto error = check_init(timer, attr)) return translate(error);
  const HwTimerSettings settings = **attr;
  if (settings.period_us == 0) return KVAX_HWTMR_BAD_PERIOD;
  consume(attr);

  auto made = kvax::try_make_unique<KVAX_HWTMR>(KVAX_HWTMR{.settings = settings});
  if (!made || !listen(to_word(made.get()), {.deliver = on_expiry, .context = made.get()})) {
    return KVAX_HWTMR_NO_MEMORY;
  }
  if (const auto error = create_in_firmware(*made)) {
    stop_listening(to_word(made.get()));
    return error;
  }
  *timer = made.release();
  return settings.auto_start ? kvax_hwTmr_start(*timer) : KVAX_HWTMR_SUCCESS;
}

// The firmware knows whose timer it is: one that it refuses to delete stays as it is, here too.
KVAX_HWTMR_RESULT_E kvax_hwTmr_deinit(KVAX_HWTMR_HANDLE timer) {
  if (const auto error = check(timer)) return translate(error);
  if (const auto error = ask(kDeinit, {.handle = to_word(timer)})) return error;
  stop_listening(to_word(timer));
  return translate(destroy(timer));
}

KVAX_HWTMR_RESULT_E kvax_hwTmr_start(KVAX_HWTMR_HANDLE timer) {
  if (const auto error = check(timer)) return translate(error);
  if (timer->settings.period_us == 0) return KVAX_HWTMR_BAD_PERIOD;
  if (timer->period_changed) {
    ask(kDeinit, {.handle = to_word(timer)});
    if (const auto error = create_in_firmware(*timer)) return error;
    timer->period_changed = false;
  }
  timer->state = KVAX_HWTMR_RUNNING;
  timer->first_due = platform::uptime_us() + timer->settings.period_us;
  const auto error = ask(kStart, {.handle = to_word(timer)});
  if (error) timer->state = KVAX_HWTMR_STOPPED;
  return error;
}

KVAX_HWTMR_RESULT_E kvax_hwTmr_stop(KVAX_HWTMR_HANDLE timer) {
  if (const auto error = check(timer)) return translate(error);
  if (timer->state == KVAX_HWTMR_DEFINED) return KVAX_HWTMR_NEVER_STARTED;
  if (timer->state == KVAX_HWTMR_STOPPED) return KVAX_HWTMR_ALREADY_STOPPED;
  timer->state = KVAX_HWTMR_STOPPED;
  const auto result = ask(kStop, {.handle = to_word(timer)});
  return result == KVAX_HWTMR_ALREADY_STOPPED ? KVAX_HWTMR_SUCCESS : result;
}

KVAX_HWTMR_RESULT_E kvax_hwTmr_getItem(KVAX_HWTMR_HANDLE timer, uint32_t item, uintptr_t* out) {
  if (const auto error = check(timer, out)) return translate(error);
  return translate(get_item(timer->settings, timer->state, item, out));
}

KVAX_HWTMR_RESULT_E kvax_hwTmr_setItem(KVAX_HWTMR_HANDLE timer, uint32_t item, uintptr_t value) {
  if (const auto error = check(timer)) return translate(error);
  const KVAX_HWTMR_RESULT_E refusal = refusal_of(item);
  if (refusal == KVAX_HWTMR_INVALID || timer->state == KVAX_HWTMR_RUNNING) return refusal;
  if (item != KVAX_HWTMR_CALLBACK_FUNCTION && item != KVAX_HWTMR_ARGUMENT) {
    const uint32_t number = Value(value).number();
    const SetItem request{
        .handle = to_word(timer), .period = number, .periodic = number != 0, .item = item};
    if (const auto error = ask(kSetItem, request)) return error;
  }
  return translate(timer->settings.set(item, Value(value)));
}

KVAX_HWTMR_RESULT_E kvax_hwTmr_setPeriodUs64(KVAX_HWTMR_HANDLE timer, uint64_t period_us) {
  if (const auto error = check(timer)) return timer ? KVAX_HWTMR_BAD_OBJECT : translate(error);
  const uint64_t before = timer->settings.period_us;
  timer->settings.set_period(period_us);
  timer->period_changed |= timer->settings.period_us != before;
  return KVAX_HWTMR_SUCCESS;
}

KVAX_HWTMR_RESULT_E kvax_hwTmr_timeGet_ms(uint64_t* milliseconds) {
  if (!milliseconds) return KVAX_HWTMR_BAD_POINTER;
  TimeGet request{};
  const int32_t result = call(kTimeGet, request, KVAX_HWTMR_INVALID);
  *milliseconds = uint64_t{request.high} << 32 | request.low;
  return static_cast<KVAX_HWTMR_RESULT_E>(result);
}
