// Firmware update. A program brings an update package into the package partition, by download or
// block by block, has it checked and starts the update; the module then reboots into it.
//
// Every call gives 1 or 0 and keeps a result code, shared by all handles, for
// kvax_fota_result_code_get(). Packages carry no signature: the check proves that a package is
// whole and made for the firmware in the module, not who made it.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef void* KVAX_FOTA_HANDLE;

// Transports of kvax_fota_get_delta().
enum { KVAX_FOTA_TRANSPORT_HTTP = 0, KVAX_FOTA_TRANSPORT_FTP = 2 };

// Actions of kvax_fota_update_package_check_setup(). Only a passed source check, which also backs
// up what the update replaces, allows kvax_fota_start().
enum { KVAX_FOTA_CHECK_SOURCE = 0, KVAX_FOTA_CHECK_DESTINATION = 1 };

// The state kvax_fota_state_get() reports when no update is under way.
enum { KVAX_FOTA_STATE_IDLE = 0xFFFF };

// The callback gets the result of a download as its event.
KVAX_RESULT_E kvax_fota_init(KVAX_FOTA_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context);
KVAX_RESULT_E kvax_fota_deinit(KVAX_FOTA_HANDLE handle);
// The record of an HTTP or HTTPS download. Texts end with a NUL or with their field.
typedef struct {
  uint8_t reserved;
  // 1: the server's certificate must come from the module's CA certificate, bear `host`, and be
  // within its dates, judged by the module's calendar once that has been set (as in kvax/ssl.h).
  uint8_t verify;
  uint8_t reserved_2[2];
  const uint8_t* suites;  // Cipher suites by their IANA numbers below 0x100; NULL for the defaults.
  uint8_t suite_count;
} KVAX_FOTA_HTTP_TLS_OPTIONS;

typedef struct {
  uint8_t cid;  // The data context; it must be up.
  char host[257];
  uint16_t port;  // 0 means 80.
  char path[768];
  uint32_t timeout_ms;
  uint32_t https;                         // Non-zero for HTTPS.
  const KVAX_FOTA_HTTP_TLS_OPTIONS* tls;  // NULL: default suites and no verification.
} KVAX_FOTA_HTTP_PARAMETERS;

// Results of a download, as its event reports them.
enum {
  KVAX_FOTA_HTTP_SUCCESS = 0,
  KVAX_FOTA_HTTP_RECEIVE_ERROR = 1,
  KVAX_FOTA_HTTP_BAD_ADDRESS = 2,
  KVAX_FOTA_HTTP_CONNECTION_LOST = 4,
  // Also an empty response, a CA certificate that failed, or a server that failed verification.
  KVAX_FOTA_HTTP_CONNECT_FAILED = 7,
  KVAX_FOTA_HTTP_WRITE_FAILED = 8,
};

// Downloads a package into the package partition; the callback then gets the download's result
// (0 success) as a 32-bit word, with event 0 for HTTP and 1 for FTP. The HTTP record is a
// KVAX_FOTA_HTTP_PARAMETERS. The FTP record (796 bytes) holds the URL, the user name and the
// password (256 bytes each), 13 reserved bytes, the cid, and 1 when the context is already up.
// The record, and what it points to, is copied during the call. Without verification HTTPS
// accepts any server.
KVAX_RESULT_E kvax_fota_get_delta(KVAX_FOTA_HANDLE handle, uint8_t transport,
                                  const void* parameters);
// Forgets a passed check.
KVAX_RESULT_E kvax_fota_reset(KVAX_FOTA_HANDLE handle);
// The code of the last call; reading it sets it back to 1.
KVAX_RESULT_E kvax_fota_result_code_get(KVAX_FOTA_HANDLE handle, uint8_t* code);
// A verbose level of 4 and a trace speed of 0 leave the stored values as they are.
KVAX_RESULT_E kvax_fota_trace_config_set(KVAX_FOTA_HANDLE handle, uint16_t verbose_level,
                                         uint16_t trace_speed);
KVAX_RESULT_E kvax_fota_trace_config_get(KVAX_FOTA_HANDLE handle, uint16_t* verbose_level,
                                         uint16_t* trace_speed);
KVAX_RESULT_E kvax_fota_delta_partition_info_get(KVAX_FOTA_HANDLE handle, uint32_t* block_size,
                                                 uint32_t* size);
// One whole block of the package partition, at a block-aligned `offset`.
KVAX_RESULT_E kvax_fota_update_package_write(KVAX_FOTA_HANDLE handle, uint32_t offset,
                                             const void* block);
KVAX_RESULT_E kvax_fota_update_package_check_setup(KVAX_FOTA_HANDLE handle, uint8_t action);
// Needs a passed source check since the package was last written; the program then reboots.
KVAX_RESULT_E kvax_fota_start(KVAX_FOTA_HANDLE handle);
KVAX_RESULT_E kvax_fota_state_idle_set(KVAX_FOTA_HANDLE handle);
KVAX_RESULT_E kvax_fota_state_get(KVAX_FOTA_HANDLE handle, uint16_t* state);

KVAX_END_DECLS
