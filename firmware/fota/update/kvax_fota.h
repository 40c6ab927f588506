// The FOTA API: one way for the firmware and for customer programs to bring in an update
// package, check it and start it. Every call gives 1 or 0 and keeps a result code
// (KvaxFotaResult), which all handles share.
#pragma once

#include <cstdint>

#include "fota/update/result.h"

struct kvax_fota_handle;
typedef kvax_fota_handle* KVAX_FOTA_HANDLE;
typedef void (*KVAX_FOTA_CALLBACK)(KVAX_FOTA_HANDLE handle, uint32_t event, uint32_t size,
                                   const void* response, void* user_context);

enum KVAX_FOTA_CHECK_ACTION : uint32_t {
  KVAX_FOTA_CHECK_SOURCE = 0,  // and back up what the update may replace
  KVAX_FOTA_CHECK_DESTINATION = 1,
};

extern "C" {

int kvax_fota_init(KVAX_FOTA_HANDLE* handle, KVAX_FOTA_CALLBACK callback, void* user_context);
int kvax_fota_deinit(KVAX_FOTA_HANDLE handle);
// Downloads a package into the package partition on a task of its own, over HTTP (transport 0;
// `parameters` is a fota::update::HttpParameters) or FTP (transport 2; a
// fota::update::FtpParameters). The record is copied. The handle's callback gets the result.
int kvax_fota_get_delta(KVAX_FOTA_HANDLE handle, uint32_t transport, const void* parameters);
int kvax_fota_reset(KVAX_FOTA_HANDLE handle);
int kvax_fota_result_code_get(KVAX_FOTA_HANDLE handle, uint8_t* code);
// A verbose level of 4 and a trace speed of 0 leave the stored values as they are.
int kvax_fota_trace_config_set(KVAX_FOTA_HANDLE handle, uint32_t verbose_level,
                               uint32_t trace_speed);
int kvax_fota_trace_config_get(KVAX_FOTA_HANDLE handle, uint16_t* verbose_level,
                               uint16_t* trace_speed);
int kvax_fota_delta_partition_info_get(KVAX_FOTA_HANDLE handle, uint32_t* block_size,
                                       uint32_t* size);
// One block of the package partition at `offset`.
int kvax_fota_update_package_write(KVAX_FOTA_HANDLE handle, uint32_t offset, const void* block);
int kvax_fota_update_package_check_setup(KVAX_FOTA_HANDLE handle, uint32_t action);
// Needs a passed source check since the package was last written; the caller then reboots.
int kvax_fota_start(KVAX_FOTA_HANDLE handle);
int kvax_fota_state_idle_set(KVAX_FOTA_HANDLE handle);
int kvax_fota_state_get(KVAX_FOTA_HANDLE handle, uint16_t* state);
int kvax_fota_partition_erase(KVAX_FOTA_HANDLE handle, uint32_t partition);

}  // extern "C"

namespace fota::update {

// For the download paths: the package is being written, and a check passed before is void, as
// is a start that no boot has begun yet. False when that start could not be withdrawn, and the
// package must then stay as it is.
[[nodiscard]] bool package_changed();
// Marks a download under way; false when one or a check already runs.
bool begin_download(KVAX_FOTA_HANDLE handle);
void end_download();

}  // namespace fota::update
