// Traces, which the host's diagnostic tool shows. They are switched on and off by module.
#pragma once

#include <stdarg.h>

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef enum {
  KVAX_TRACE_MODULE_GENERAL = 0,
  KVAX_TRACE_MODULE_SOCKET = 1,
  KVAX_TRACE_MODULE_SPARE_2 = 2,
  KVAX_TRACE_MODULE_PDP = 3,
  KVAX_TRACE_MODULE_GNSS = 4,
  KVAX_TRACE_MODULE_SPARE_5 = 5,
  KVAX_TRACE_MODULE_FOTA = 6,
  KVAX_TRACE_MODULE_AT_SERVICE = 7,
  KVAX_TRACE_MODULE_QMI = 8,
  KVAX_TRACE_MODULE_SMS = 9,
  KVAX_TRACE_MODULE_INFO = 10,
  KVAX_TRACE_MODULE_LWM2M = 11,
  KVAX_TRACE_MODULE_NET = 12,
  KVAX_TRACE_MODULE_SIM = 13,
  KVAX_TRACE_MODULE_SPI = 14,
  KVAX_TRACE_MODULE_USB = 15,
  KVAX_TRACE_MODULE_NV = 16,
  KVAX_TRACE_MODULE_SPARE_17 = 17,
  KVAX_TRACE_MODULE_UART = 18,
  KVAX_TRACE_MODULE_POWER = 19,
  KVAX_TRACE_MODULE_FTPC = 20,
  KVAX_TRACE_MODULE_ATI = 21,
  KVAX_TRACE_MODULE_BACKUP = 22,
  KVAX_TRACE_MODULE_NIPD = 23,
  KVAX_TRACE_MODULE_SYS = 24,
  KVAX_TRACE_MODULE_PSM = 25,
  KVAX_TRACE_MODULE_COUNT = 26,
} KVAX_TRACE_MODULE_E;

typedef enum {
  KVAX_TRACE_LEVEL_FATAL = 1,
  KVAX_TRACE_LEVEL_ERROR = 2,
  KVAX_TRACE_LEVEL_WARNING = 3,
  KVAX_TRACE_LEVEL_LOG = 4,
  KVAX_TRACE_LEVEL_DEBUG = 5,
} KVAX_TRACE_LEVEL_E;

// KVAX_BAD_ARGUMENT for an unknown module or level. A disabled module succeeds and sends nothing.
KVAX_RESULT_E kvax_trace_print(const char* file, uint32_t line, uint32_t module, uint32_t level,
                               const char* format, ...) KVAX_PRINTF(5, 6);
KVAX_RESULT_E kvax_trace_send(const char* file, uint32_t line, uint32_t module, uint32_t level,
                              const char* format, va_list values) KVAX_PRINTF(5, 0);

// These always succeed; an unknown module changes nothing.
KVAX_RESULT_E kvax_trace_enable_all(void);
KVAX_RESULT_E kvax_trace_enable(uint32_t module);
KVAX_RESULT_E kvax_trace_disable(uint32_t module);

KVAX_END_DECLS
