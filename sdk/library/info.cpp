#include "kvax/info.h"

#include "library/call.h"
#include "records/info.h"

using namespace kvax::rm;
using namespace kvax::rm::info;

KVAX_RESULT_E kvax_info_init(KVAX_INFO_HANDLE* handle) { return init(kInit, handle); }

KVAX_RESULT_E kvax_info_deinit(KVAX_INFO_HANDLE handle) { return deinit(kDeinit, handle); }

KVAX_RESULT_E kvax_info_get(KVAX_INFO_HANDLE handle, uint8_t type, const char** text) {
  return call(kGet, {.handle = to_word(handle), .type = type, .text = text});
}
