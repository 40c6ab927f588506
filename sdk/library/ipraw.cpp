// Whole IP packets for a program.
#include "kvax/ipraw.h"

#include "library/call.h"
#include "records/ipraw.h"

using namespace kvax::rm;
using namespace kvax::rm::ipraw;

namespace {

void deliver(const Listener& listener, const KVAX_RM_REQUEST& record) {
  const auto& indication = *static_cast<const Indication*>(record.request);
  from_word<KVAX_IPRAW_IND_CALLBACK>(listener.callback)(
      from_word<KVAX_IPRAW_HANDLE>(indication.handle), indication.event, indication.count,
      listener.context);
}

}  // namespace

KVAX_RESULT_E kvax_ipraw_open(KVAX_IPRAW_HANDLE* handle, KVAX_IPRAW_IND_CALLBACK callback,
                              void* context) {
  return init(kOpen, handle, {callback ? deliver : nullptr, to_word(callback), context});
}

KVAX_RESULT_E kvax_ipraw_close(KVAX_IPRAW_HANDLE handle) { return deinit(kClose, handle); }

KVAX_RESULT_E kvax_ipraw_setup(KVAX_IPRAW_HANDLE handle, uint8_t ip_version, uint16_t timeout_ms,
                               uint8_t cid) {
  return call(
      kSetup,
      {.handle = to_word(handle), .ip_version = ip_version, .timeout_ms = timeout_ms, .cid = cid});
}

KVAX_RESULT_E kvax_ipraw_get_setup(KVAX_IPRAW_HANDLE handle, uint8_t* ip_version,
                                   uint16_t* timeout_ms, uint8_t* cid) {
  return call(
      kGetSetup,
      {.handle = to_word(handle), .ip_version = ip_version, .timeout_ms = timeout_ms, .cid = cid});
}

int32_t kvax_ipraw_write(KVAX_IPRAW_HANDLE handle, const void* packet, uint32_t size) {
  return call(kWrite, {.handle = to_word(handle), .data = packet, .count = size});
}

int32_t kvax_ipraw_read(KVAX_IPRAW_HANDLE handle, void* buffer, uint32_t size) {
  return call(kRead, {.handle = to_word(handle), .data = buffer, .count = size});
}
