#include "kvax/ati.h"

#include "library/call.h"
#include "records/ati.h"

using namespace kvax::rm;
using namespace kvax::rm::ati;

KVAX_RESULT_E kvax_ati_init(KVAX_ATI_HANDLE* handle, int32_t instance, KVAX_IND_CALLBACK callback,
                            void* user) {
  if (instance < INT16_MIN || instance > UINT16_MAX) return KVAX_BAD_ARGUMENT;
  return init(kInit, handle, general_listener(callback, user),
              {.instance = static_cast<int16_t>(instance)});
}

KVAX_RESULT_E kvax_ati_deinit(KVAX_ATI_HANDLE handle) { return deinit(kDeinit, handle); }

KVAX_RESULT_E kvax_ati_send_cmd(KVAX_ATI_HANDLE handle, const void* data, size_t size) {
  return call(kSend,
              {.handle = to_word(handle), .data = data, .length = static_cast<uint32_t>(size)});
}

int32_t kvax_ati_rcv_resp(KVAX_ATI_HANDLE handle, void* buffer, size_t size) {
  return call(kReceive,
              {.handle = to_word(handle), .data = buffer, .length = static_cast<uint32_t>(size)});
}
