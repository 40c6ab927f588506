// What there is to know about the module and its SIM, as text.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef void* KVAX_INFO_HANDLE;

typedef enum {
  KVAX_INFO_SERIAL_NUMBER = 0,  // The modem's IMEI.
  KVAX_INFO_FIRMWARE_VERSION = 1,
  KVAX_INFO_SOFTWARE_VERSION = 2,  // Several lines.
  KVAX_INFO_MANUFACTURER = 3,
  KVAX_INFO_MODEL = 4,
  KVAX_INFO_HARDWARE_REVISION = 5,
  KVAX_INFO_MSISDN = 6,  // Empty when the SIM has none.
  KVAX_INFO_IMSI = 7,
  KVAX_INFO_IMEI_SVN = 8,
  KVAX_INFO_LIBRARY_REVISION = 9,  // Always "undefined".
  KVAX_INFO_SMS_TX_COUNTER = 10,   // Not text: the first byte is the value.
  KVAX_INFO_TID_AND_TYPE = 11,     // 32 hexadecimal digits, then ",1" if personalised, else ",0".
  KVAX_INFO_ICCID = 12,
  KVAX_INFO_FACTORY_SERIAL_NUMBER = 13,  // The factory record's IMEI, or else the modem's.
} KVAX_INFO_TYPE_E;

KVAX_RESULT_E kvax_info_init(KVAX_INFO_HANDLE* handle);
KVAX_RESULT_E kvax_info_deinit(KVAX_INFO_HANDLE handle);

// `type` is a KVAX_INFO_TYPE_E. The text belongs to the handle and lasts until the next call on it.
KVAX_RESULT_E kvax_info_get(KVAX_INFO_HANDLE handle, uint8_t type, const char** text);

KVAX_END_DECLS
