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
// Downloads a package into the package partition; the callback then gets the download's result
// (0 success) with event 1 for FTP. The FTP record (796 bytes) holds the URL, the user name and the
// password (256 bytes each), 13 reserved bytes, the cid, and 1 when the context is already up. The
// record is copied during the call.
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
