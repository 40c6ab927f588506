// Hardware timers, which count in microseconds. They are made from item lists like the objects of
// kvax/os.h, but have no names, and result codes of their own.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef struct KVAX_HWTMR* KVAX_HWTMR_HANDLE;
typedef struct KVAX_HWTMR_ATTR* KVAX_HWTMR_ATTR_HANDLE;
typedef void (*KVAX_HWTMR_CALLBACK)(KVAX_HWTMR_HANDLE timer, void* argument);

// A shorter period is raised to this.
#define KVAX_HWTMR_MIN_PERIOD_US 100u

typedef enum {
  KVAX_HWTMR_SUCCESS = 0,
  KVAX_HWTMR_BAD_POINTER = 2,
  KVAX_HWTMR_NO_MEMORY = 3,
  // A running timer refuses these changes.
  KVAX_HWTMR_PERIODIC_IN_USE = 9,
  KVAX_HWTMR_CALLBACK_IN_USE = 10,
  KVAX_HWTMR_ARGUMENT_IN_USE = 11,
  KVAX_HWTMR_PERIOD_IN_USE = 12,
  KVAX_HWTMR_INVALID = 14,     // Not an object of this kind, or not an item of it.
  KVAX_HWTMR_BAD_OBJECT = 16,  // The same, from the two calls that set a 64-bit period.
  KVAX_HWTMR_BAD_PERIOD = 23,
  KVAX_HWTMR_NEVER_STARTED = 27,
  KVAX_HWTMR_ALREADY_STOPPED = 28,
} KVAX_HWTMR_RESULT_E;

typedef enum {
  KVAX_HWTMR_ITEM_CREATE = 0,
  KVAX_HWTMR_ITEM_DELETE = 1,
  KVAX_HWTMR_CALLBACK_FUNCTION = 4,
  KVAX_HWTMR_ARGUMENT = 5,
  KVAX_HWTMR_PERIOD_TICKS = 6,
  KVAX_HWTMR_PERIOD_US = 8,  // The low 32 bits.
  KVAX_HWTMR_PERIODIC = 9,
  KVAX_HWTMR_AUTO_START = 10,
  KVAX_HWTMR_STATE = 11,
} KVAX_HWTMR_ITEM_E;

typedef enum {
  KVAX_HWTMR_DEFINED = 0,
  KVAX_HWTMR_RUNNING = 1,
  KVAX_HWTMR_STOPPED = 2,  // Or expired.
} KVAX_HWTMR_STATE_E;

KVAX_HWTMR_RESULT_E kvax_hwTmr_setAttrItem(KVAX_HWTMR_ATTR_HANDLE* attr, uint32_t count, ...);
KVAX_HWTMR_RESULT_E kvax_hwTmr_attrSetPeriodUs64(KVAX_HWTMR_ATTR_HANDLE attr, uint64_t period_us);
// Consumes an attribute object that has a period even when there is no memory for the timer.
KVAX_HWTMR_RESULT_E kvax_hwTmr_init(KVAX_HWTMR_HANDLE* timer, KVAX_HWTMR_ATTR_HANDLE* attr);
KVAX_HWTMR_RESULT_E kvax_hwTmr_deinit(KVAX_HWTMR_HANDLE timer);
// A running timer starts anew.
KVAX_HWTMR_RESULT_E kvax_hwTmr_start(KVAX_HWTMR_HANDLE timer);
KVAX_HWTMR_RESULT_E kvax_hwTmr_stop(KVAX_HWTMR_HANDLE timer);
KVAX_HWTMR_RESULT_E kvax_hwTmr_getItem(KVAX_HWTMR_HANDLE timer, uint32_t item, uintptr_t* out);
// The callback, argument, period or periodic flag, while the timer is not running.
KVAX_HWTMR_RESULT_E kvax_hwTmr_setItem(KVAX_HWTMR_HANDLE timer, uint32_t item, uintptr_t value);
// Takes effect at the next start.
KVAX_HWTMR_RESULT_E kvax_hwTmr_setPeriodUs64(KVAX_HWTMR_HANDLE timer, uint64_t period_us);
// The time since power-on.
KVAX_HWTMR_RESULT_E kvax_hwTmr_timeGet_ms(uint64_t* milliseconds);

KVAX_END_DECLS
