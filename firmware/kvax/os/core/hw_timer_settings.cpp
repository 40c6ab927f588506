#include "kvax/os/core/hw_timer_settings.h"

namespace kvax::core {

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

KVAX_OS_RESULT_E get_item(const HwTimerSettings& timer, KVAX_HWTMR_STATE_E state, uint32_t item,
                          uintptr_t* out) {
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
      return report(out, state);
    default:
      return KVAX_OS_INVALID;
  }
}

}  // namespace kvax::core

using namespace kvax::core;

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
