// The sys family: the modem's operating mode, and the reboot. For the firmware only.
// Answers and indications come to the handle's callback, on the QMI thread.
#pragma once

#include "kvax/types.h"

using KVAX_SYS_HANDLE = void*;

enum KVAX_SYS_MODE_E : int16_t {
  KVAX_SYS_MODE_ONLINE = 0,
  KVAX_SYS_MODE_LOW_POWER = 1,
  KVAX_SYS_MODE_FACTORY_TEST = 2,
  KVAX_SYS_MODE_OFFLINE = 3,
  // These two are only reported.
  KVAX_SYS_MODE_OTHER = 4,
  KVAX_SYS_MODE_PERSISTENT_LOW_POWER = 257,
};

enum KVAX_SYS_EVENT_E : uint32_t {
  KVAX_SYS_UNUSABLE_ANSWER = 0,  // No record.
  KVAX_SYS_GET_MODE_ANSWER = 1,  // KVAX_SYS_GET_MODE_REPORT
  KVAX_SYS_SET_MODE_ANSWER = 2,  // KVAX_SYS_SET_MODE_REPORT
  KVAX_SYS_MODE_CHANGED = 3,     // KVAX_SYS_MODE_E
};

struct [[gnu::packed]] KVAX_SYS_GET_MODE_REPORT {
  uint8_t failed;
  KVAX_SYS_MODE_E mode;
};

struct KVAX_SYS_SET_MODE_REPORT {
  uint8_t failed;
  uint8_t success;
};

static_assert(sizeof(KVAX_SYS_GET_MODE_REPORT) == 3 && sizeof(KVAX_SYS_SET_MODE_REPORT) == 2);

KVAX_RESULT_E kvax_sys_init(KVAX_SYS_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context);
KVAX_RESULT_E kvax_sys_deinit(KVAX_SYS_HANDLE handle);

KVAX_RESULT_E kvax_sys_getOperatingModeReq(KVAX_SYS_HANDLE handle);
// With `persistent` 1, which only low power takes, the mode outlives a reboot.
KVAX_RESULT_E kvax_sys_setOperatingModeReq(KVAX_SYS_HANDLE handle, uint32_t mode,
                                           uint8_t persistent);

// Needs no handle. It returns, and the module goes down shortly after.
KVAX_RESULT_E kvax_sys_reboot(KVAX_SYS_HANDLE unused = nullptr);
