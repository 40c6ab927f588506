#include "kvax/os/timer.h"

#include <algorithm>

#include "kvax/os/attributes.h"

namespace kvax {

uint64_t uptime_ms() {
  uint64_t now = 0;
  kvax_hwTmr_timeGet_ms(&now);
  return now;
}

OsResult Timer::create(const TimerOptions& options, KVAX_OS_TMR_CALLBACK callback, void* argument) {
  return replace(from_items(
      kvax_os_tmr_setAttrItem, kvax_os_tmr_init, Item(KVAX_OS_ITEM_NAME, options.name),
      Item(KVAX_OS_TMR_CALLBACK_FUNCTION, callback), Item(KVAX_OS_TMR_ARGUMENT, argument),
      Item(KVAX_OS_TMR_PERIOD, count_of(options.period)),
      Item(KVAX_OS_TMR_PERIODIC, options.periodic)));
}

OsResult Timer::start(Ticks period) const {
  stop();
  const OsResult set =
      kvax_os_tmr_setItem(handle(), KVAX_OS_TMR_PERIOD, count_of(std::max(period, Ticks{1})));
  return set ? start() : set;
}

bool Timer::running() const {
  return item_of(kvax_os_tmr_getItem, handle(), KVAX_OS_TMR_STATE) == KVAX_OS_TMR_RUNNING;
}

Ticks Timer::remaining() const {
  return static_cast<Ticks>(item_of(kvax_os_tmr_getItem, handle(), KVAX_OS_TMR_REMAINING));
}

bool HwTimer::create(const HwTimerOptions& options, KVAX_HWTMR_CALLBACK callback, void* argument) {
  const auto init = [&](KVAX_HWTMR_HANDLE* timer, KVAX_HWTMR_ATTR_HANDLE* attr) {
    kvax_hwTmr_attrSetPeriodUs64(*attr, options.period_us);
    return kvax_hwTmr_init(timer, attr);
  };
  return replace(from_items(
             kvax_hwTmr_setAttrItem, init, Item(KVAX_HWTMR_CALLBACK_FUNCTION, callback),
             Item(KVAX_HWTMR_ARGUMENT, argument), Item(KVAX_HWTMR_PERIODIC, options.periodic))) ==
         KVAX_HWTMR_SUCCESS;
}

bool HwTimer::start_us(uint64_t period_us) const {
  kvax_hwTmr_setPeriodUs64(handle(), std::max<uint64_t>(period_us, KVAX_HWTMR_MIN_PERIOD_US));
  return start();
}

bool HwTimer::running() const {
  uintptr_t state = KVAX_HWTMR_DEFINED;
  kvax_hwTmr_getItem(handle(), KVAX_HWTMR_STATE, &state);
  return state == KVAX_HWTMR_RUNNING;
}

}  // namespace kvax
