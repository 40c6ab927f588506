#include "kvax/sim.h"

#include "library/call.h"
#include "records/sim.h"

using namespace kvax::rm;
using namespace kvax::rm::sim;

KVAX_RESULT_E kvax_sim_init(KVAX_SIM_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context) {
  if (handle && !callback) *handle = nullptr;
  if (!callback) return KVAX_FAILURE;
  return init(kInit, handle, general_listener(callback, context));
}

KVAX_RESULT_E kvax_sim_send_apdu(KVAX_SIM_HANDLE handle, const uint8_t* data, uint16_t length) {
  return call(kSendApdu, {.handle = to_word(handle), .length = length, .data = data});
}

KVAX_RESULT_E kvax_sim_send_remote_apdu_resp(KVAX_SIM_HANDLE handle, uint8_t reserved,
                                             uint8_t reserved_2, const uint8_t* apdu,
                                             uint16_t length, uint8_t reserved_3) {
  return call(kSendRemoteApduResp, {.handle = to_word(handle),
                                    .reserved = reserved,
                                    .reserved_2 = reserved_2,
                                    .apdu = apdu,
                                    .length = length,
                                    .reserved_3 = reserved_3});
}

KVAX_RESULT_E kvax_sim_select_sim(KVAX_SIM_HANDLE handle, uint8_t connect) {
  return call(kSelectSim, {.handle = to_word(handle), .connect = connect});
}

KVAX_RESULT_E kvax_sim_send_remote_reset_req(KVAX_SIM_HANDLE handle) {
  return call(kSendRemoteResetReq, {.handle = to_word(handle)});
}

KVAX_RESULT_E kvax_sim_send_crypto_resp(KVAX_SIM_HANDLE handle, const uint8_t* answer,
                                        uint16_t length, int8_t result) {
  return call(kSendCryptoResp,
              {.handle = to_word(handle), .answer = answer, .length = length, .result = result});
}

KVAX_RESULT_E kvax_sim_watchdog(KVAX_SIM_HANDLE handle, uint32_t value) {
  return call(kWatchdog, {.handle = to_word(handle), .value = value});
}
