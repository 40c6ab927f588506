// What the firmware's own services use of the sim family.
#pragma once

#include "kvax/sim.h"

// Tells the current handle of a request of the modem's AT parser. 0 without a handle.
KVAX_RESULT_E kvax_sim_at_ind(uint32_t value);
// Calls the handle's callback with one of the family's events.
void kvax_sim_sendInd(KVAX_SIM_HANDLE handle, uint32_t event, const void* record);

// Hands `length` bytes of the file to the current handle and waits for its answer. Gives the
// program's result, or 0. The answer lasts until the next exchange; its first byte is its length.
int8_t kvax_sim_sendCrypto(const char* file, uint32_t length, bool cipher, const void* cipher_args,
                           void* crypto_context, const uint8_t** answer, uint8_t* first_byte);

// Ends a handle when its program stops. Customer programs cannot call it.
KVAX_RESULT_E kvax_sim_deinit(KVAX_SIM_HANDLE handle);
