#include "kvax/backup.h"

#include "library/call.h"
#include "records/backup.h"

using namespace kvax::rm;
using namespace kvax::rm::backup;

KVAX_RESULT_E kvax_backup_init(KVAX_BACKUP_HANDLE* handle, KVAX_IND_CALLBACK callback,
                               void* context) {
  return init(kInit, handle, general_listener(callback, context));
}

KVAX_RESULT_E kvax_backup_deinit(KVAX_BACKUP_HANDLE handle) { return deinit(kDeinit, handle); }

KVAX_RESULT_E kvax_backup_get_enable(KVAX_BACKUP_HANDLE handle, uint8_t* enable) {
  return call(kGetEnable, {.handle = to_word(handle), .enable = enable});
}

// The firmware reads the setting through the pointer, while the call waits.
KVAX_RESULT_E kvax_backup_enable(KVAX_BACKUP_HANDLE handle, uint8_t enable) {
  return call(kEnable, {.handle = to_word(handle), .enable = &enable});
}
