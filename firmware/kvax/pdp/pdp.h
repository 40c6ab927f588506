// The calls of the pdp family that only the firmware makes.
#pragma once

#include "kvax/pdp.h"

// The APN of the LTE attach; empty when the modem has none. The handle is not used.
KVAX_RESULT_E kvax_pdp_get_attach_APN(KVAX_PDP_HANDLE handle, char* apn, size_t size);

// The name of the network interface of cid 1 to 19. 0, or -1 while it has none.
int32_t _kvax_pdp_get_iface_name(uint8_t cid, char* name, size_t size);
