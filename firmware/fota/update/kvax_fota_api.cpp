#include <algorithm>

#include "fota/flash/kvax_fota_base.h"
#include "fota/update/download.h"
#include "fota/update/kvax_fota.h"
#include "fota/update/package_check.h"
#include "fota/update/state_record.h"
#include "kvax/os/heap.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_fota_api", KVAX_TRACE_MODULE_FOTA);

struct kvax_fota_handle {
  KVAX_FOTA_CALLBACK callback;
  void* user_context;
  kvax_fota_handle* next;
};

namespace {

constexpr uint16_t kKeepVerboseLevel = 4;
constexpr uint16_t kKeepTraceSpeed = 0;
constexpr uint32_t kMaxTraceValue = 0xFFFF;

// Common to all handles. A download and a check each mark themselves busy, and each clears only
// its own mark, so that a check that ends cannot free the context under a running download.
struct Context {
  bool check_passed = false;
  KvaxFotaResult result = KVAX_FOTA_RESULT_SUCCESS;
  bool downloading = false;
  bool checking = false;
  bool busy() const { return downloading || checking; }
};

Context* context = nullptr;
kvax_fota_handle* handles = nullptr;
// A start of this boot that the state record holds: the next boot applies the package then.
bool start_pending = false;

bool known(KVAX_FOTA_HANDLE handle) {
  for (const kvax_fota_handle* entry = handles; entry; entry = entry->next) {
    if (entry == handle) return true;
  }
  return false;
}

int finish(KvaxFotaResult result) {
  if (context) context->result = result;
  return result == KVAX_FOTA_RESULT_SUCCESS;
}

int fail(KvaxFotaResult result) {
  KVAX_TRACE_ERROR("Error %d", result);
  return finish(result);
}

// The first check of every call: a handle of the list, and for most calls, nothing under way.
std::optional<int> refuse(KVAX_FOTA_HANDLE handle, bool while_busy = false) {
  if (!context || !known(handle)) {
    KVAX_TRACE_ERROR("Error %d", KVAX_FOTA_RESULT_UNKNOWN_HANDLE);
    if (context) context->result = KVAX_FOTA_RESULT_UNKNOWN_HANDLE;
    return false;
  }
  if (!while_busy && context->busy()) return fail(KVAX_FOTA_RESULT_BUSY);
  return std::nullopt;
}

}  // namespace

namespace fota::update {

// A start stands for the package that its check passed. One written after it has passed no check,
// so the start is withdrawn before the first byte of it is: the next boot applies nothing.
bool package_changed() {
  if (context) context->check_passed = false;
  if (!start_pending) return true;
  if (!kvax_fota_state_set(kFotaStateIdle)) {
    KVAX_TRACE_ERROR("Update start not withdrawn");
    return false;
  }
  KVAX_TRACE_LOG("Update start withdrawn: the package is written again");
  start_pending = false;
  return true;
}

bool begin_download(KVAX_FOTA_HANDLE handle) {
  if (refuse(handle)) return false;
  context->downloading = true;
  context->check_passed = false;
  return true;
}

void end_download() {
  if (context) context->downloading = false;
}

}  // namespace fota::update

int kvax_fota_init(KVAX_FOTA_HANDLE* handle, KVAX_FOTA_CALLBACK callback, void* user_context) {
  if (!callback) KVAX_TRACE_LOG("kvax_fota_init invalid callback");
  if (!handle) return finish(KVAX_FOTA_RESULT_FAILURE);
  auto entry = kvax::try_make_unique<kvax_fota_handle>(callback, user_context, handles);
  if (!entry) return fail(KVAX_FOTA_RESULT_NO_MEMORY);
  if (!context) {
    context = kvax::try_make_unique<Context>().release();
    if (!context) {
      KVAX_TRACE_ERROR("Error %d", KVAX_FOTA_RESULT_NO_MEMORY);
      return false;
    }
  }
  handles = entry.release();
  *handle = handles;
  return finish(KVAX_FOTA_RESULT_SUCCESS);
}

int kvax_fota_deinit(KVAX_FOTA_HANDLE handle) {
  if (const auto refused = refuse(handle)) return *refused;
  for (kvax_fota_handle** link = &handles; *link; link = &(*link)->next) {
    if (*link != handle) continue;
    *link = handle->next;
    kvax::UniquePtr<kvax_fota_handle> freed(handle);
    break;
  }
  if (handles) return finish(KVAX_FOTA_RESULT_SUCCESS);
  fota::update::delete_download_tasks();
  kvax::UniquePtr<Context> freed(std::exchange(context, nullptr));
  return true;
}

int kvax_fota_get_delta(KVAX_FOTA_HANDLE handle, uint32_t transport, const void* parameters) {
  if (!fota::update::begin_download(handle)) return false;
  context->result = KVAX_FOTA_RESULT_FAILURE;
  if (!fota::update::start_download(handle, handle->callback, handle->user_context, transport,
                                    parameters)) {
    fota::update::end_download();
    return fail(KVAX_FOTA_RESULT_FAILURE);
  }
  return finish(KVAX_FOTA_RESULT_SUCCESS);
}

int kvax_fota_reset(KVAX_FOTA_HANDLE handle) {
  if (const auto refused = refuse(handle)) return *refused;
  context->check_passed = false;
  return finish(KVAX_FOTA_RESULT_SUCCESS);
}

int kvax_fota_result_code_get(KVAX_FOTA_HANDLE handle, uint8_t* code) {
  if (const auto refused = refuse(handle, true)) return *refused;
  if (!code) return finish(KVAX_FOTA_RESULT_FAILURE);
  *code = context->result;
  return finish(KVAX_FOTA_RESULT_SUCCESS);
}

int kvax_fota_trace_config_set(KVAX_FOTA_HANDLE handle, uint32_t verbose_level,
                               uint32_t trace_speed) {
  if (const auto refused = refuse(handle)) return *refused;
  if (verbose_level >= kMaxTraceValue) {
    KVAX_TRACE_ERROR("Invalid trace verbose level %d", static_cast<int>(verbose_level));
    return fail(KVAX_FOTA_RESULT_BAD_VERBOSE_LEVEL);
  }
  if (trace_speed >= kMaxTraceValue) {
    KVAX_TRACE_ERROR("Invalid trace speed %d", static_cast<int>(trace_speed));
    return fail(KVAX_FOTA_RESULT_BAD_TRACE_SPEED);
  }
  FotaStateRecord record;
  if (!kvax_fota_state_record_read(&record)) return fail(KVAX_FOTA_RESULT_READ_ERROR);
  if (verbose_level != kKeepVerboseLevel)
    record.verbose_level = static_cast<uint16_t>(verbose_level);
  if (trace_speed != kKeepTraceSpeed) record.trace_speed = static_cast<uint16_t>(trace_speed);
  if (!kvax_fota_state_record_write(&record)) return fail(KVAX_FOTA_RESULT_WRITE_ERROR);
  return finish(KVAX_FOTA_RESULT_SUCCESS);
}

int kvax_fota_trace_config_get(KVAX_FOTA_HANDLE handle, uint16_t* verbose_level,
                               uint16_t* trace_speed) {
  if (const auto refused = refuse(handle)) return *refused;
  FotaStateRecord record;
  if (!verbose_level || !trace_speed || !kvax_fota_state_record_read(&record)) {
    return fail(KVAX_FOTA_RESULT_READ_ERROR);
  }
  *verbose_level = record.verbose_level;
  *trace_speed = record.trace_speed;
  return finish(KVAX_FOTA_RESULT_SUCCESS);
}

int kvax_fota_delta_partition_info_get(KVAX_FOTA_HANDLE handle, uint32_t* block_size,
                                       uint32_t* size) {
  if (const auto refused = refuse(handle)) return *refused;
  if (!block_size || !size ||
      !kvax_fota_base_partition_info_get(KVAX_FOTA_PARTITION_PACKAGE, block_size, size)) {
    return fail(KVAX_FOTA_RESULT_NO_PARTITION_INFO);
  }
  return finish(KVAX_FOTA_RESULT_SUCCESS);
}

int kvax_fota_update_package_write(KVAX_FOTA_HANDLE handle, uint32_t offset, const void* block) {
  if (const auto refused = refuse(handle)) return *refused;
  if (!fota::update::package_changed() || !block ||
      !kvax_fota_base_block_write(KVAX_FOTA_PARTITION_PACKAGE, offset, block)) {
    return fail(KVAX_FOTA_RESULT_WRITE_ERROR);
  }
  return finish(KVAX_FOTA_RESULT_SUCCESS);
}

// Only a passed source check allows a start; a destination check or a failure voids an earlier
// pass.
int kvax_fota_update_package_check_setup(KVAX_FOTA_HANDLE handle, uint32_t action) {
  if (const auto refused = refuse(handle, true)) return *refused;
  if (context->checking) return fail(KVAX_FOTA_RESULT_BUSY);
  context->checking = true;
  context->check_passed = false;
  const KvaxFotaResult result = fota::update::kvax_fota_package_check(action);
  context->checking = false;
  context->check_passed = result == KVAX_FOTA_RESULT_SUCCESS && action == KVAX_FOTA_CHECK_SOURCE;
  return result == KVAX_FOTA_RESULT_SUCCESS ? finish(result) : fail(result);
}

int kvax_fota_start(KVAX_FOTA_HANDLE handle) {
  if (const auto refused = refuse(handle)) return *refused;
  if (!context->check_passed) {
    KVAX_TRACE_ERROR("Can not start update");
    return fail(KVAX_FOTA_RESULT_WRITE_ERROR);
  }
  if (!kvax_fota_state_set(0)) return fail(KVAX_FOTA_RESULT_WRITE_ERROR);
  start_pending = true;
  kvax_fota_base_disable_lpm();
  return finish(KVAX_FOTA_RESULT_SUCCESS);
}

int kvax_fota_state_idle_set(KVAX_FOTA_HANDLE handle) {
  if (const auto refused = refuse(handle)) return *refused;
  if (!kvax_fota_state_set(kFotaStateIdle)) return fail(KVAX_FOTA_RESULT_WRITE_ERROR);
  return finish(KVAX_FOTA_RESULT_SUCCESS);
}

int kvax_fota_state_get(KVAX_FOTA_HANDLE handle, uint16_t* state) {
  if (const auto refused = refuse(handle)) return *refused;
  FotaStateRecord record;
  if (!state || !kvax_fota_state_record_read(&record)) return fail(KVAX_FOTA_RESULT_READ_ERROR);
  *state = record.state;
  return finish(KVAX_FOTA_RESULT_SUCCESS);
}

int kvax_fota_partition_erase(KVAX_FOTA_HANDLE handle, uint32_t partition) {
  if (const auto refused = refuse(handle)) return *refused;
  uint32_t block_size = 0;
  uint32_t size = 0;
  if (!kvax_fota_base_partition_info_get(partition, &block_size, &size)) {
    return fail(KVAX_FOTA_RESULT_NO_PARTITION_INFO);
  }
  const bool package =
      partition == KVAX_FOTA_PARTITION_PACKAGE || partition == KVAX_FOTA_PARTITION_SCRATCH;
  if (package && !fota::update::package_changed()) return fail(KVAX_FOTA_RESULT_WRITE_ERROR);
  for (uint32_t offset = 0; offset < size; offset += block_size) {
    if (!kvax_fota_base_block_erase(partition, offset)) return fail(KVAX_FOTA_RESULT_WRITE_ERROR);
  }
  return finish(KVAX_FOTA_RESULT_SUCCESS);
}
