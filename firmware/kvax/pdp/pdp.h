// The calls of the pdp family that only the firmware makes.
#pragma once

#include "kvax/pdp.h"

// The APN of the LTE attach; empty when the modem has none. The handle is not used.
KVAX_RESULT_E kvax_pdp_get_attach_APN(KVAX_PDP_HANDLE handle, char* apn, size_t size);

// The name of the network interface of cid 1 to 19. 0, or -1 while it has none.
int32_t _kvax_pdp_get_iface_name(uint8_t cid, char* name, size_t size);

// Whether the handle may end the cid's call: the cid has none, the handle started it, or the handle
// that started it has ended, so that nobody holds it. Programs end calls only by this rule; the
// firmware's own parts end the calls that their work needs ended, whoever started them.
bool _kvax_pdp_may_end(KVAX_PDP_HANDLE handle, uint8_t cid);

// Whether the cid's call is the one that the handle started (null: started without a handle), and
// that handle is still there. A firmware part that started a call without a handle ends it only
// while this holds: the call it waited for may have dropped and another started on the cid.
bool _kvax_pdp_is_held_by(KVAX_PDP_HANDLE handle, uint8_t cid);
