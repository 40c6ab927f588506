#include "kvax/gnss.h"

#include "library/call.h"
#include "records/gnss.h"

using namespace kvax::rm;
using namespace kvax::rm::gnss;

KVAX_RESULT_E kvax_gnss_init(KVAX_GNSS_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context) {
  if (handle && !callback) *handle = nullptr;
  if (!callback) return KVAX_FAILURE;
  return init(kInit, handle, general_listener(callback, context));
}

KVAX_RESULT_E kvax_gnss_deinit(KVAX_GNSS_HANDLE handle) { return deinit(kDeinit, handle); }

KVAX_RESULT_E kvax_gnss_enable(KVAX_GNSS_HANDLE handle, uint8_t service) {
  return call(kEnable, {.handle = to_word(handle), .service = service});
}

KVAX_RESULT_E kvax_gnss_disable(KVAX_GNSS_HANDLE handle, uint8_t service) {
  return call(kDisable, {.handle = to_word(handle), .service = service});
}

KVAX_RESULT_E kvax_gnss_start(KVAX_GNSS_HANDLE handle) {
  return call(kStart, {.handle = to_word(handle)});
}

KVAX_RESULT_E kvax_gnss_stop(KVAX_GNSS_HANDLE handle) {
  return call(kStop, {.handle = to_word(handle)});
}
