// What every header of the kvax API needs. These headers compile as C11 and as C++.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KVAX_BEGIN_DECLS extern "C" {
#define KVAX_END_DECLS }
#else
#define KVAX_BEGIN_DECLS
#define KVAX_END_DECLS
#endif

// Has the compiler check a printf format against its values. Positions count from 1.
#define KVAX_PRINTF(format_position, values_position) \
  __attribute__((format(printf, format_position, values_position)))

KVAX_BEGIN_DECLS

// What the calls of most families return.
typedef enum {
  KVAX_BAD_ARGUMENT = -1,
  KVAX_FAILURE = 0,
  KVAX_SUCCESS = 1,
} KVAX_RESULT_E;

// How most families report results and events. `response` is valid only during the call.
typedef void (*KVAX_IND_CALLBACK)(void* handle, uint32_t event, uint32_t response_size,
                                  void* response, void* context);

KVAX_END_DECLS
