#include "kvax/sms.h"

#include <cstdarg>

#include "library/call.h"
#include "records/sms.h"

using namespace kvax::rm;
using namespace kvax::rm::sms;

namespace {

constexpr unsigned kConfActions = 8;
constexpr uint32_t kCountWithArgument = 3;

KVAX_RESULT_E on_handle(Operation<KVAX_RM_FAMILY_SMS, HandleRequest> operation,
                        KVAX_SMS_HANDLE handle) {
  return call(operation, {.handle = to_word(handle)});
}

}  // namespace

KVAX_RESULT_E kvax_sms_init(KVAX_SMS_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context) {
  if (handle && !callback) *handle = nullptr;
  if (!callback) return KVAX_FAILURE;
  return init(kInit, handle, general_listener(callback, context));
}

KVAX_RESULT_E kvax_sms_deinit(KVAX_SMS_HANDLE handle) { return deinit(kDeinit, handle); }

// The firmware's table has a place for each action's value, in the request or behind a pointer.
KVAX_RESULT_E kvax_sms_conf(KVAX_SMS_HANDLE handle, uint32_t count, ...) {
  if (count < kCountWithArgument) return KVAX_FAILURE;
  va_list values;
  va_start(values, count);
  const unsigned action = va_arg(values, unsigned);
  KVAX_RESULT_E result = KVAX_SUCCESS;  // As the firmware answers an action that it does not know.
  if (action < kConfActions && action % 2 == 0) {
    SetConf request{.handle = to_word(handle), .action = static_cast<uint8_t>(action)};
    request.values[action / 2] = static_cast<uint8_t>(va_arg(values, unsigned));
    result = call(kSetConf, request);
  } else if (action < kConfActions) {
    uint8_t* out = va_arg(values, uint8_t*);
    GetConf request{.handle = to_word(handle), .action = static_cast<uint8_t>(action)};
    uint8_t** const places[] = {&request.mode, &request.over_ims, &request.write_tag,
                                &request.link_control};
    *places[action / 2] = out;
    result = call(kGetConf, request);
  }
  va_end(values);
  return result;
}

KVAX_RESULT_E kvax_sms_enable_ind(KVAX_SMS_HANDLE handle, uint8_t indication, uint8_t enable) {
  return call(kEnableInd, {.handle = to_word(handle), .indication = indication, .enable = enable});
}

KVAX_RESULT_E kvax_sms_set_storage(KVAX_SMS_HANDLE handle, uint8_t storage) {
  return call(kSetStorage, {.handle = to_word(handle), .value = storage});
}

KVAX_RESULT_E kvax_sms_send(KVAX_SMS_HANDLE handle, uint16_t length, const uint8_t* pdu) {
  return call(kSend, {.handle = to_word(handle), .length = length, .pdu = pdu});
}

KVAX_RESULT_E kvax_sms_write(KVAX_SMS_HANDLE handle, uint16_t length, const uint8_t* pdu) {
  return call(kWrite, {.handle = to_word(handle), .length = length, .pdu = pdu});
}

KVAX_RESULT_E kvax_sms_send_from_mem(KVAX_SMS_HANDLE handle, uint32_t index) {
  return call(kSendFromMem, {.handle = to_word(handle), .index = index});
}

KVAX_RESULT_E kvax_sms_ack(KVAX_SMS_HANDLE handle, uint8_t success, uint32_t transaction,
                           uint32_t cause, uint32_t cause_data) {
  return call(kAck, {.handle = to_word(handle),
                     .success = success,
                     .transaction = transaction,
                     .cause = cause,
                     .cause_data = cause_data});
}

KVAX_RESULT_E kvax_sms_read(KVAX_SMS_HANDLE handle, uint32_t index) {
  return call(kRead, {.handle = to_word(handle), .index = index});
}

KVAX_RESULT_E kvax_sms_delete(KVAX_SMS_HANDLE handle, uint32_t index) {
  return call(kDelete, {.handle = to_word(handle), .index = index});
}

KVAX_RESULT_E kvax_sms_set_tag(KVAX_SMS_HANDLE handle, uint32_t index, uint8_t tag) {
  return call(kSetTag, {.handle = to_word(handle), .index = index, .tag = tag});
}

KVAX_RESULT_E kvax_sms_set_sca(KVAX_SMS_HANDLE handle, const char* address) {
  return call(kSetSca, {.handle = to_word(handle), .address = address});
}

KVAX_RESULT_E kvax_sms_get_sca(KVAX_SMS_HANDLE handle) { return on_handle(kGetSca, handle); }

KVAX_RESULT_E kvax_sms_get_storage_stat(KVAX_SMS_HANDLE handle) {
  return on_handle(kGetStorageStat, handle);
}

KVAX_RESULT_E kvax_sms_get_storage_indexes(KVAX_SMS_HANDLE handle, uint8_t tag) {
  return call(kGetStorageIndexes, {.handle = to_word(handle), .value = tag});
}

KVAX_RESULT_E kvax_sms_set_route(KVAX_SMS_HANDLE handle, uint8_t message_class, uint8_t storage,
                                 uint8_t action) {
  return call(kSetRoute, {.handle = to_word(handle),
                          .message_class = message_class,
                          .storage = storage,
                          .action = action});
}

KVAX_RESULT_E kvax_sms_get_route(KVAX_SMS_HANDLE handle, uint8_t message_class, uint8_t* storage,
                                 uint8_t* action) {
  return call(kGetRoute, {.handle = to_word(handle),
                          .message_class = message_class,
                          .storage = storage,
                          .action = action});
}
