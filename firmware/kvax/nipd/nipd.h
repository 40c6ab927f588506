// Non-IP data, over a context whose profile has an APN and the type KVAX_PDP_TYPE_NON_IP.
// Customer programs have no access to this family.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef void* KVAX_NIPD_HANDLE;

typedef enum { KVAX_NIPD_UP = 0, KVAX_NIPD_DOWN = 1, KVAX_NIPD_DATA = 2 } KVAX_NIPD_EVENT_E;

// Runs on the thread of the data services. `data` is a downlink packet, valid during the call.
typedef void (*KVAX_NIPD_IND_CALLBACK)(KVAX_NIPD_HANDLE handle, uint32_t event, const uint8_t* data,
                                       uint32_t length, uint8_t cid, void* context);

// A handle lasts for the whole run.
KVAX_RESULT_E kvax_nipd_init(KVAX_NIPD_HANDLE* handle, KVAX_NIPD_IND_CALLBACK callback,
                             void* context);

// Starts the call; KVAX_NIPD_UP or KVAX_NIPD_DOWN follows. Fails for a cid that is connecting or
// up. User name and password may be null. With `exception`, packets go out as exception data.
KVAX_RESULT_E kvax_nipd_activate(KVAX_NIPD_HANDLE handle, uint8_t cid, const char* user_name,
                                 const char* password, bool exception);
KVAX_RESULT_E kvax_nipd_deactivate(KVAX_NIPD_HANDLE handle, uint8_t cid);

// KVAX_BAD_ARGUMENT for a cid without a call.
KVAX_RESULT_E kvax_nipd_send(KVAX_NIPD_HANDLE handle, uint8_t cid, const uint8_t* data,
                             uint32_t length);
// 1 while the call is connected, else 0.
KVAX_RESULT_E _kvax_nipd_get_status_cid(KVAX_NIPD_HANDLE handle, uint8_t cid, uint8_t* status);

KVAX_END_DECLS
