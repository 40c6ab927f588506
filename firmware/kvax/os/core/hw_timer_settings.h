// The settings of a hardware timer, for the firmware's timers and for those of a program's library.
#pragma once

#include "kvax/hw_timer.h"
#include "kvax/os/core/object.h"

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

KVAX_HWTMR_RESULT_E translate(KVAX_OS_RESULT_E result);

// How a running timer refuses to change an item; KVAX_HWTMR_INVALID for one that never changes.
KVAX_HWTMR_RESULT_E refusal_of(uint32_t item);

KVAX_OS_RESULT_E get_item(const HwTimerSettings& timer, KVAX_HWTMR_STATE_E state, uint32_t item,
                          uintptr_t* out);

template <typename Record>
KVAX_HWTMR_RESULT_E set_long_period(Record* record, uint64_t period_us) {
  if (!record) return KVAX_HWTMR_BAD_POINTER;
  if (check(record) != KVAX_OS_SUCCESS) return KVAX_HWTMR_BAD_OBJECT;
  record->set_period(period_us);
  return KVAX_HWTMR_SUCCESS;
}

}  // namespace kvax::core

struct KVAX_HWTMR_ATTR : kvax::core::Tagged<kvax::core::tag("WHMT")>,
                         kvax::core::HwTimerSettings {};
