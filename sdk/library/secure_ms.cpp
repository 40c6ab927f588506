// The secure_ms family.
#include "kvax/secure_ms.h"

#include "library/arguments.h"
#include "library/call.h"
#include "records/secure_ms.h"

using namespace kvax::rm;
using namespace kvax::rm::secure_ms;

int32_t kvax_secure_ms_init() { return send(kInit); }

int32_t kvax_secure_ms_open(KVAX_SECURE_MS_HANDLE* handle, int32_t file, uint16_t item,
                            uint16_t flags) {
  if (!handle) return 0;
  const HandleValue value = new_handle_value();
  const int32_t result = call(kOpen, {.handle = value, .file = file, .item = item, .flags = flags});
  *handle = result == 1 ? from_word<KVAX_SECURE_MS_HANDLE>(value) : nullptr;
  return result;
}

int32_t kvax_secure_ms_read(KVAX_SECURE_MS_HANDLE handle, uint32_t capacity, void* buffer,
                            uint32_t* length) {
  return send(kRead, handle, capacity, buffer, length);
}

int32_t kvax_secure_ms_write(KVAX_SECURE_MS_HANDLE handle, const void* data, uint32_t length) {
  return send(kWrite, handle, data, length);
}

int32_t kvax_secure_ms_compare(KVAX_SECURE_MS_HANDLE handle, const void* data, uint32_t length) {
  return send(kCompare, handle, data, length);
}

int32_t kvax_secure_ms_delete(KVAX_SECURE_MS_HANDLE handle) { return send(kDelete, handle); }

int32_t kvax_secure_ms_close(KVAX_SECURE_MS_HANDLE handle) { return send(kClose, handle); }

int32_t kvax_secure_ms_remove_file(int32_t file) { return send(kRemoveFile, file); }

int32_t kvax_secure_ms_manage(uint8_t operation, uint8_t* level) {
  return call(kManage, {.operation = operation, .level = level});
}

int32_t kvax_secure_ms_errno(KVAX_SECURE_MS_HANDLE handle) { return send(kErrno, handle); }
