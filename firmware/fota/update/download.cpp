/*
 * Runs a package download in a task of its own, over FTP or HTTP, and hands its result to the
 * handle's callback. start_download() fills a Download on the heap, puts it in a slot and starts a
 * task that works on that object alone. An ended task leaves its slot filled; the next
 * start_download() empties it through free_slot(), or delete_download_tasks() does.
 */
#include "fota/update/download.h"

#include <array>
#include <cstring>

#include "fota/update/ftp_download.h"
#include "fota/update/http_download.h"
#include "kvax/os/heap.h"
#include "kvax/os/task.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_fota_api", KVAX_TRACE_MODULE_FOTA);

namespace fota::update {
namespace {

constexpr size_t kSlots = 5;
constexpr uint32_t kStartDelayMs = 5000;
constexpr uint16_t kPriority = 230;
constexpr uint32_t kFtpStackSize = 16384;
constexpr uint32_t kHttpStackSize = 32768;

struct Download {
  KVAX_FOTA_HANDLE handle;
  KVAX_FOTA_CALLBACK callback;
  void* user_context;
  FtpParameters ftp;  // A copy: the caller's record may be gone before the task reads it.
  HttpDownload http;
  kvax::Task task;

  void run_http() {
    (void)kvax::sleep_ms(kStartDelayMs);
    const int32_t result = http.run();
    end_download();
    // The download is ended before the callback is called, but the task is still alive here, so
    // its slot cannot be reused until the callback returns. The result lies on this task's stack:
    // a callback that needs it later must copy it.
    if (callback) callback(handle, kHttpDownloadEvent, sizeof result, &result, user_context);
  }

  void run_ftp() {
    (void)kvax::sleep_ms(kStartDelayMs);
    const int32_t result = run_ftp_download(ftp);
    KVAX_TRACE_LOG("_kvax_ftpgetota status: %d", result);
    end_download();
    if (callback) callback(handle, kFtpDownloadEvent, sizeof result, &result, user_context);
  }
};

std::array<kvax::UniquePtr<Download>, kSlots> slots;

// Every ended download is released first, then the first empty slot is taken. Null when all five
// tasks are still alive.
kvax::UniquePtr<Download>* free_slot() {
  for (auto& slot : slots) {
    if (slot && !slot->task.alive()) slot.reset();
  }
  for (auto& slot : slots) {
    if (!slot) return &slot;
  }
  return nullptr;
}

}  // namespace

bool start_download(KVAX_FOTA_HANDLE handle, KVAX_FOTA_CALLBACK callback, void* user_context,
                    uint32_t transport, const void* parameters) {
  if ((transport != kTransportFtp && transport != kTransportHttp) || !parameters) return false;
  auto* slot = free_slot();
  if (!slot) return false;
  auto download = kvax::try_make_unique<Download>();
  if (!download) return false;
  download->handle = handle;
  download->callback = callback;
  download->user_context = user_context;
  if (transport == kTransportFtp) {
    std::memcpy(&download->ftp, parameters, sizeof download->ftp);
  } else if (!download->http.prepare(*static_cast<const HttpParameters*>(parameters))) {
    // The slot is still empty at this point; the unique pointer frees the half-filled download.
    return false;
  }
  *slot = std::move(download);
  // The task gets the address of the heap object, not of the slot, and the object must already be
  // owned by the slot when the task starts.
  Download& started = **slot;
  const bool created = static_cast<bool>(
      transport == kTransportFtp
          ? started.task.create<&Download::run_ftp>({.name = "kvaxFotaFtpTask",
                                                     .priority = kPriority,
                                                     .stack_size = kFtpStackSize,
                                                     .threshold = kPriority},
                                                    &started)
          : started.task.create<&Download::run_http>({.name = "ChFotaHttp_Task",
                                                      .priority = kPriority,
                                                      .stack_size = kHttpStackSize,
                                                      .threshold = kPriority},
                                                     &started));
  if (!created) {
    // Without a task nothing would ever report a result, so the download is dropped and the slot
    // is empty again.
    slot->reset();
    return false;
  }
  return true;
}

void delete_download_tasks() {
  for (auto& slot : slots) slot.reset();
}

}  // namespace fota::update
