// Whole IP packets, headers included, on the address of one packet data context.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef void* KVAX_IPRAW_HANDLE;

enum { KVAX_IPRAW_IPV4 = 0, KVAX_IPRAW_IPV6 = 1 };
enum { KVAX_IPRAW_DATA_WAITING = 0 };

// Called once a second for as long as bytes are waiting. It must not open or close handles.
typedef void (*KVAX_IPRAW_IND_CALLBACK)(KVAX_IPRAW_HANDLE handle, uint32_t event, uint16_t count,
                                        void* context);

// Fails when a handle with the same callback and context exists.
KVAX_RESULT_E kvax_ipraw_open(KVAX_IPRAW_HANDLE* handle, KVAX_IPRAW_IND_CALLBACK callback,
                              void* context);
KVAX_RESULT_E kvax_ipraw_close(KVAX_IPRAW_HANDLE handle);

// Once for each handle, even if it fails. A read waits for `timeout_ms`, or for ever when it is 0.
KVAX_RESULT_E kvax_ipraw_setup(KVAX_IPRAW_HANDLE handle, uint8_t ip_version, uint16_t timeout_ms,
                               uint8_t cid);
// Any output may be null.
KVAX_RESULT_E kvax_ipraw_get_setup(KVAX_IPRAW_HANDLE handle, uint8_t* ip_version,
                                   uint16_t* timeout_ms, uint8_t* cid);

// One packet each. They give its number of bytes, or -1.
int32_t kvax_ipraw_write(KVAX_IPRAW_HANDLE handle, const void* packet, uint32_t size);
int32_t kvax_ipraw_read(KVAX_IPRAW_HANDLE handle, void* buffer, uint32_t size);

KVAX_END_DECLS
