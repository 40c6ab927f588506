// The nv family: a fixed set of the modem's NV items. For the firmware only.
//
// A handle takes one read or write at a time. Its result comes to the callback, on the QMI thread.
#pragma once

#include "kvax/types.h"

using KVAX_NV_HANDLE = void*;

enum KVAX_NV_ITEM_E : uint32_t {
  KVAX_NV_ITEM_TIME_ZONE = 2843,
  KVAX_NV_ITEM_ALARM = 50044,
  KVAX_NV_ITEM_OPERATOR = 50107,
  KVAX_NV_ITEM_DAYLIGHT_SAVING = 50108,
  KVAX_NV_ITEM_HOST_ID = 50155,
  KVAX_NV_ITEM_HOST_INFO = 50200,
};

enum KVAX_NV_EVENT_E : uint32_t {
  KVAX_NV_READ_DONE = 0,   // KVAX_NV_READ_REPORT
  KVAX_NV_WRITE_DONE = 1,  // KVAX_NV_WRITE_REPORT
};

struct KVAX_NV_READ_REPORT {
  uint32_t item;
  uint32_t success;
  uint32_t length;  // After a failure, what had arrived until then.
  void* data;
};

struct KVAX_NV_WRITE_REPORT {
  uint32_t item;
  uint32_t success;
};

static_assert(sizeof(void*) != 4 || sizeof(KVAX_NV_READ_REPORT) == 16);

KVAX_RESULT_E kvax_nv_init(KVAX_NV_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context);
// Fails while a request is in flight.
KVAX_RESULT_E kvax_nv_deinit(KVAX_NV_HANDLE handle);

// 0 on any failure. It waits for the modem.
uint32_t kvax_nv_get_size(KVAX_NV_HANDLE handle, uint32_t item);

// The item's first `length` bytes. The memory must last until the report, or kvax_nv_abandon().
KVAX_RESULT_E kvax_nv_read(KVAX_NV_HANDLE handle, uint32_t item, uint32_t length, void* buffer);
KVAX_RESULT_E kvax_nv_write(KVAX_NV_HANDLE handle, uint32_t item, uint32_t length,
                            const void* data);

// For a caller that has stopped waiting: no report will come, and its memory is its own again.
void kvax_nv_abandon(KVAX_NV_HANDLE handle);
