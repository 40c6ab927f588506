// The program as the modem's SIM card: the modem's command APDUs come as events, and the program
// answers each with a response APDU. Only the handle made last gets events.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef void* KVAX_SIM_HANDLE;

enum { KVAX_SIM_MAX_COMMAND_APDU = 300, KVAX_SIM_MAX_RESPONSE_APDU = 1024 };

// Events, with the record of each.
enum {
  KVAX_SIM_COMMAND_APDU_IND = 3,  // KVAX_SIM_COMMAND_APDU
  KVAX_SIM_CONNECTED_IND = 4,     // None.
  KVAX_SIM_AT_REQUEST_IND = 5,    // None: the modem's AT parser asked with the value 1.
  KVAX_SIM_AT_OTHER_IND = 6,      // None: it asked with another value.
  KVAX_SIM_CRYPTO_IND = 7  // KVAX_SIM_CRYPTO_REQUEST: answer with kvax_sim_send_crypto_resp().
};

typedef struct {
  uint32_t length;
  uint8_t apdu[KVAX_SIM_MAX_COMMAND_APDU];
} KVAX_SIM_COMMAND_APDU;

typedef struct {
  uint32_t length;
  const uint8_t* data;
} KVAX_SIM_CRYPTO_REQUEST;

KVAX_RESULT_E kvax_sim_init(KVAX_SIM_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context);
// Does nothing.
KVAX_RESULT_E kvax_sim_send_apdu(KVAX_SIM_HANDLE handle, const uint8_t* data, uint16_t length);
// Answers the last command APDU. The reserved values are not used.
KVAX_RESULT_E kvax_sim_send_remote_apdu_resp(KVAX_SIM_HANDLE handle, uint8_t reserved,
                                             uint8_t reserved_2, const uint8_t* apdu,
                                             uint16_t length, uint8_t reserved_3);
// 1 tells the modem that the card is there, anything else that it has gone.
KVAX_RESULT_E kvax_sim_select_sim(KVAX_SIM_HANDLE handle, uint8_t connect);
KVAX_RESULT_E kvax_sim_send_remote_reset_req(KVAX_SIM_HANDLE handle);
KVAX_RESULT_E kvax_sim_send_crypto_resp(KVAX_SIM_HANDLE handle, const uint8_t* answer,
                                        uint16_t length, int8_t result);
// The modem's time-out for the card, 1 to 255.
KVAX_RESULT_E kvax_sim_watchdog(KVAX_SIM_HANDLE handle, uint32_t value);

KVAX_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(KVAX_SIM_COMMAND_APDU) == 304);
#endif
