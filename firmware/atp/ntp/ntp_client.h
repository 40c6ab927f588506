// The NTP client: one client at a time, which asks one time server over a cid with one SNTP
// exchange on a worker task, and gives the answer to a callback.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef void* KVAX_NTP_HANDLE;

// Codes of the callback.
enum {
  KVAX_NTP_SUCCESS = 0,      // Data: KVAX_NTP_RESULT, 8 bytes, valid during the call.
  KVAX_NTP_NO_ADDRESS = -5,  // The name gives no address on the cid.
  KVAX_NTP_TIMEOUT = -8,     // No valid answer in three attempts.
  KVAX_NTP_FAILURE = -20,    // No socket, no binding to the cid, or the request not sent.
};

typedef struct {
  uint32_t seconds;  // Since 1970-01-01 00:00:00 UTC.
  uint32_t microseconds;
} KVAX_NTP_RESULT;

typedef struct {
  uint32_t timeout_ms;     // Of the first attempt; at least 1000.
  uint16_t port;           // 0 for 123.
  const char* server;      // A name or an address; copied, up to 1023 characters.
  uint8_t authentication;  // Carried along, not used by the exchange.
} KVAX_NTP_QUERY;

typedef void (*KVAX_NTP_CALLBACK)(KVAX_NTP_HANDLE handle, int32_t code, uint32_t size, void* data,
                                  void* user_data);

enum { KVAX_NTP_VERSION_SIZE = 12 };

// These give 1 for success, 0 for a failure, -1 for a bad argument.
int32_t kvax_ntp_init(KVAX_NTP_HANDLE* handle, KVAX_NTP_CALLBACK callback, void* user_data);
int32_t kvax_ntp_set_cid(KVAX_NTP_HANDLE handle, uint8_t cid);
int32_t kvax_ntp_get_version(KVAX_NTP_HANDLE handle, char* version);
// The callback follows once, from the worker task.
int32_t kvax_ntp_query(KVAX_NTP_HANDLE handle, const KVAX_NTP_QUERY* query);
// Ends the worker, even in the middle of an exchange; no callback follows then.
int32_t kvax_ntp_deinit(KVAX_NTP_HANDLE handle);

KVAX_END_DECLS
