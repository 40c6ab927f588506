#include "kvax/lwm2m.h"

#include "library/call.h"
#include "records/lwm2m.h"

using namespace kvax::rm;
using namespace kvax::rm::lwm2m;

KVAX_RESULT_E kvax_lwm2m_init(KVAX_LWM2M_HANDLE* handle, KVAX_IND_CALLBACK callback,
                              void* context) {
  if (!handle || !callback) return KVAX_BAD_ARGUMENT;
  return init(kInit, handle, general_listener(callback, context));
}

KVAX_RESULT_E kvax_lwm2m_deinit(KVAX_LWM2M_HANDLE handle) { return deinit(kDeinit, handle); }

KVAX_RESULT_E kvax_lwm2m_change_agent_id(KVAX_LWM2M_HANDLE handle, uint8_t agent) {
  return call(kChangeAgent, {.handle = to_word(handle), .agent = agent});
}

int kvax_lwm2m_enable(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_ENABLE_PARAMS* params) {
  return call(kEnable, {.handle = to_word(handle), .params = params});
}

int kvax_lwm2m_disable(KVAX_LWM2M_HANDLE handle) {
  return call(kDisable, {.handle = to_word(handle)});
}

int kvax_lwm2m_ack(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_ACK_PARAMS* params) {
  return call(kAck, {.handle = to_word(handle), .params = params});
}

int kvax_lwm2m_get_stat(KVAX_LWM2M_HANDLE handle) {
  return call(kGetStat, {.handle = to_word(handle)});
}

int kvax_lwm2m_read(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path, void* buffer,
                    uint32_t size) {
  return call(kRead, {.handle = to_word(handle), .path = path, .data = buffer, .length = size});
}

int kvax_lwm2m_write(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path, const void* data,
                     uint32_t size) {
  return call(
      kWrite,
      {.handle = to_word(handle), .path = path, .data = const_cast<void*>(data), .length = size});
}

int kvax_lwm2m_exec(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path) {
  return call(kExec, {.handle = to_word(handle), .path = path});
}

int kvax_lwm2m_set(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path, const void* data,
                   uint32_t size) {
  return call(
      kSet,
      {.handle = to_word(handle), .path = path, .data = const_cast<void*>(data), .length = size});
}

int kvax_lwm2m_get(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path, void* buffer,
                   uint32_t size) {
  return call(kGet, {.handle = to_word(handle), .path = path, .data = buffer, .length = size});
}

int kvax_lwm2m_sts(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_STATUS_REQUEST* request) {
  return call(kSts, {.handle = to_word(handle), .request = request});
}

int kvax_lwm2m_mon(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path,
                   const KVAX_LWM2M_MON_PARAMS* params) {
  return call(kMon, {.handle = to_word(handle), .path = path, .params = params});
}

int kvax_lwm2m_newinst(KVAX_LWM2M_HANDLE handle, const KVAX_LWM2M_PATH* path, uint16_t agent) {
  return call(kNewInst, {.handle = to_word(handle), .path = path, .agent = agent});
}
