// The psm family: the modem's power-saving settings. For the firmware only.
// Each call sends a request; the answer comes to the handle's callback, on the QMI thread.
#pragma once

#include "kvax/types.h"

using KVAX_PSM_HANDLE = void*;

enum KVAX_PSM_EVENT_E : uint32_t {
  KVAX_PSM_UNUSABLE_ANSWER = 0,            // No record.
  KVAX_PSM_GET_ENABLED_ANSWER = 1,         // KVAX_PSM_ENABLED_REPORT
  KVAX_PSM_SET_ENABLED_ANSWER = 2,         // KVAX_PSM_SET_REPORT
  KVAX_PSM_GET_ACTIVE_TIMER_ANSWER = 3,    // KVAX_PSM_TIMER_REPORT
  KVAX_PSM_SET_ACTIVE_TIMER_ANSWER = 4,    // KVAX_PSM_SET_REPORT
  KVAX_PSM_GET_PERIODIC_TIMER_ANSWER = 5,  // KVAX_PSM_TIMER_REPORT
  KVAX_PSM_SET_PERIODIC_TIMER_ANSWER = 6,  // KVAX_PSM_SET_REPORT
};

enum KVAX_PSM_RESULT_E : uint8_t {
  KVAX_PSM_OK = 0,
  KVAX_PSM_FIELD_MISSING = 1,
  KVAX_PSM_REFUSED = 2,
};

struct KVAX_PSM_ENABLED_REPORT {
  KVAX_PSM_RESULT_E result;
  uint8_t enabled;
};

struct KVAX_PSM_TIMER_REPORT {
  KVAX_PSM_RESULT_E result;
  uint32_t value;  // In the modem's unit.
};

struct KVAX_PSM_SET_REPORT {
  KVAX_PSM_RESULT_E result;
  uint8_t done;
};

static_assert(sizeof(KVAX_PSM_ENABLED_REPORT) == 2 && sizeof(KVAX_PSM_TIMER_REPORT) == 8 &&
              sizeof(KVAX_PSM_SET_REPORT) == 2);

KVAX_RESULT_E kvax_psm_init(KVAX_PSM_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context);
// Answers that are still to come are dropped.
KVAX_RESULT_E kvax_psm_deinit(KVAX_PSM_HANDLE handle);

KVAX_RESULT_E kvax_psm_get_psm_enabled(KVAX_PSM_HANDLE handle);
KVAX_RESULT_E kvax_psm_set_psm_enabled(KVAX_PSM_HANDLE handle, uint32_t enabled);
KVAX_RESULT_E kvax_psm_get_active_timer(KVAX_PSM_HANDLE handle);
KVAX_RESULT_E kvax_psm_set_active_timer(KVAX_PSM_HANDLE handle, uint32_t value);
KVAX_RESULT_E kvax_psm_get_periodic_timer(KVAX_PSM_HANDLE handle);
KVAX_RESULT_E kvax_psm_set_periodic_timer(KVAX_PSM_HANDLE handle, uint32_t value);
