// The request manager, through which every call of a program reaches the firmware. Only a program
// that serves a family for others, or makes requests of its own, needs this header.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef enum {
  KVAX_RM_FAMILY_PRIVATE = 0,
  KVAX_RM_FAMILY_FS = 1,
  KVAX_RM_FAMILY_SMS = 2,
  KVAX_RM_FAMILY_GNSS = 3,
  KVAX_RM_FAMILY_PDP = 4,
  KVAX_RM_FAMILY_SOCKET = 5,
  KVAX_RM_FAMILY_SSL = 6,
  KVAX_RM_FAMILY_OS = 7,
  KVAX_RM_FAMILY_SIM = 8,
  KVAX_RM_FAMILY_NET = 9,
  KVAX_RM_FAMILY_INFO = 10,
  KVAX_RM_FAMILY_HWTMR = 11,
  KVAX_RM_FAMILY_ATP = 12,
  KVAX_RM_FAMILY_IPRAW = 13,
  KVAX_RM_FAMILY_GPIO = 14,
  KVAX_RM_FAMILY_USB = 15,
  KVAX_RM_FAMILY_UART = 16,
  KVAX_RM_FAMILY_I2C = 17,
  KVAX_RM_FAMILY_SPI = 18,
  KVAX_RM_FAMILY_RTC = 19,
  KVAX_RM_FAMILY_POWER = 20,
  KVAX_RM_FAMILY_ATI = 21,
  KVAX_RM_FAMILY_TRACE = 22,
  KVAX_RM_FAMILY_FOTA = 23,
  KVAX_RM_FAMILY_BACKUP = 24,
  KVAX_RM_FAMILY_LWM2M = 25,
  KVAX_RM_FAMILY_CRYPTO = 26,
  KVAX_RM_FAMILY_SECURE_MS = 27,
  KVAX_RM_FAMILY_SECURE_MS_CRYPTO = 28,
  KVAX_RM_FAMILY_COUNT = 29,
} KVAX_RM_FAMILY_E;

typedef enum {
  KVAX_REQIND_HANDLED = 0,
  KVAX_REQIND_ERROR_FAMILY = 1,
  KVAX_REQIND_ERROR_NOT_SERVED = 2,  // No such subfamily, or nobody to deliver to.
  KVAX_REQIND_ERROR_OWNER = 3,
  KVAX_REQIND_ERROR_TOO_LARGE = 9,  // A buffer is larger than the firmware's. It was still served.
  KVAX_REQIND_ERROR_INVALID_PARAMETER = 11,
  KVAX_REQIND_ERROR_DELIVERY = 255,
} KVAX_REQIND_RESULT_E;

// Values of `owner` and `route` that are nobody's handle.
enum { KVAX_RM_NO_OWNER = 1, KVAX_RM_FIRMWARE = 3 };

typedef struct {
  uint16_t size;
  uint16_t sub_kind;
  uint32_t owner;
  uintptr_t route;
  uint16_t reserved;
  uint16_t family;
  uint16_t subfamily;
  uint16_t reserved_2;
  void* request;  // Both buffers start with their size in 16 bits.
  void* response;
  uint32_t reserved_3;
} KVAX_RM_REQUEST;

// Fills in the size and the owner, and raises the request. Gives a KVAX_REQIND_RESULT_E.
int32_t kvax_rm_request(KVAX_RM_REQUEST* record);

// Gets every other program's requests of a family, and gives their KVAX_REQIND_RESULT_E. The
// record's `owner` tells the requesters apart. To send one of them an indication, raise a request
// of the family with that value as its `route`.
typedef int32_t (*KVAX_RM_SERVER)(const KVAX_RM_REQUEST* record);

// Takes the family over from the firmware until the program stops. Fails when it is taken.
KVAX_RESULT_E kvax_rm_serve(uint16_t family, KVAX_RM_SERVER server);

KVAX_END_DECLS
