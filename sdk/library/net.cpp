// Registration, signal, operators, cells and eDRX for a program. Answers come to its callback.
#include "kvax/net.h"

#include <cstdarg>

#include "library/call.h"
#include "records/net.h"

using namespace kvax::rm;
using namespace kvax::rm::net;

namespace {

KVAX_RESULT_E ask(uint16_t subfamily, KVAX_NET_HANDLE handle, Request request = {}) {
  request.handle = to_word(handle);
  return call(Op<>{subfamily}, request);
}

}  // namespace

KVAX_RESULT_E kvax_net_init(KVAX_NET_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context) {
  return init(Op<>{kInit}, handle, general_listener(callback, context));
}

KVAX_RESULT_E kvax_net_deinit(KVAX_NET_HANDLE handle) { return deinit(Op<>{kDeinit}, handle); }

KVAX_RESULT_E kvax_net_conf(KVAX_NET_HANDLE handle, int32_t count, int32_t item, ...) {
  va_list arguments;
  va_start(arguments, item);
  KVAX_RESULT_E result = KVAX_BAD_ARGUMENT;
  if (item == KVAX_NET_CONF_NONE) {
    result = ask(kConfigureSet, handle, {.byte_8 = KVAX_NET_CONF_NONE});
  } else if (item == KVAX_NET_CONF_SET_IND_MODE && count >= 3) {
    const auto mode = static_cast<uint8_t>(va_arg(arguments, int));
    result = ask(kConfigureSet, handle, {.byte_8 = KVAX_NET_CONF_SET_IND_MODE, .byte_9 = mode});
  } else if (item == KVAX_NET_CONF_GET_IND_MODE && count >= 3) {
    auto* mode = va_arg(arguments, uint8_t*);
    result = ask(kConfigureGet, handle,
                 {.byte_8 = KVAX_NET_CONF_GET_IND_MODE, .word_12 = to_word(mode)});
  }
  va_end(arguments);
  return result;
}

KVAX_RESULT_E kvax_net_enable_ind(KVAX_NET_HANDLE handle, uint8_t indication, uint8_t enable) {
  return ask(kEnableInd, handle, {.byte_8 = indication, .byte_9 = enable});
}

KVAX_RESULT_E kvax_net_get_signal_info(KVAX_NET_HANDLE handle) { return ask(kGetSignal, handle); }
KVAX_RESULT_E kvax_net_get_ber(KVAX_NET_HANDLE handle) { return ask(kGetBer, handle); }
KVAX_RESULT_E kvax_net_get_current_operator_info(KVAX_NET_HANDLE handle) {
  return ask(kGetOperator, handle);
}
KVAX_RESULT_E kvax_net_get_current_cell_list(KVAX_NET_HANDLE handle) {
  return ask(kGetCells, handle);
}
KVAX_RESULT_E kvax_net_get_available_nw_list(KVAX_NET_HANDLE handle) {
  return ask(kGetNetworks, handle);
}
KVAX_RESULT_E kvax_net_get_reg_status_info(KVAX_NET_HANDLE handle) {
  return ask(kGetRegistration, handle);
}
KVAX_RESULT_E kvax_net_get_edrx_info(KVAX_NET_HANDLE handle, uint8_t rat_type) {
  return ask(kGetEdrx, handle, {.byte_8 = rat_type});
}
KVAX_RESULT_E kvax_net_set_edrx_info(KVAX_NET_HANDLE handle, uint8_t rat_type, uint8_t value,
                                     uint8_t enable) {
  return ask(kSetEdrx, handle, {.byte_8 = rat_type, .byte_9 = value, .byte_10 = enable});
}
