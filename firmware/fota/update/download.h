// The download tasks of kvax_fota_get_delta(): five slots, each freed by the next download once
// its task has ended.
#pragma once

#include <cstdint>

#include "fota/update/kvax_fota.h"

namespace fota::update {

enum Transport : uint32_t { kTransportHttp = 0, kTransportFtp = 2 };

// The event that the handle's callback gets when a download ends, with its result.
inline constexpr uint32_t kHttpDownloadEvent = 0;
inline constexpr uint32_t kFtpDownloadEvent = 1;

// Copies the parameters and starts the task. False when the transport is unknown or not built,
// or no slot or memory is free.
bool start_download(KVAX_FOTA_HANDLE handle, KVAX_FOTA_CALLBACK callback, void* user_context,
                    uint32_t transport, const void* parameters);
// For the last deinit: no download runs, and the ended tasks are deleted.
void delete_download_tasks();

}  // namespace fota::update
