// Internal AT instances: code inside the module talks to the AT parser as a host would.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef struct KVAX_ATI* KVAX_ATI_HANDLE;

// Instances 0 to 2 are those of the host's ports, which are deaf while one is open here. These two
// have no port.
enum { KVAX_ATI_INSTANCE_3 = 0xCA05, KVAX_ATI_INSTANCE_4 = 0xBEEF };

// The most that can wait in either direction.
enum { KVAX_ATI_BUFFER_MAX = 4095 };

// Bits of an event: a change of mode that cuts a command short includes KVAX_ATI_EVT_IDLE.
enum {
  KVAX_ATI_EVT_RX_DATA = 1,  // With a uint16_t, the number of new bytes.
  KVAX_ATI_EVT_IDLE = 2,
  KVAX_ATI_EVT_RUNNING = 4,
  KVAX_ATI_EVT_CMD_MODE = 8,
  KVAX_ATI_EVT_ONLINE = 16
};

// KVAX_BAD_ARGUMENT for an instance that the port configuration lacks, KVAX_FAILURE for one that is
// open. The callback may read the response, but must not wait.
KVAX_RESULT_E kvax_ati_init(KVAX_ATI_HANDLE* handle, int32_t instance, KVAX_IND_CALLBACK callback,
                            void* user);
KVAX_RESULT_E kvax_ati_deinit(KVAX_ATI_HANDLE handle);

// Takes all of the bytes or none. While echo is on they come back as one piece of response.
KVAX_RESULT_E kvax_ati_send_cmd(KVAX_ATI_HANDLE handle, const void* data, size_t size);
// The number of bytes. It never waits.
int32_t kvax_ati_rcv_resp(KVAX_ATI_HANDLE handle, void* buffer, size_t size);

KVAX_END_DECLS
