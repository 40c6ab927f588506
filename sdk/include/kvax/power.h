// Rebooting or switching off the module. Once one of them has been accepted, neither is again.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef void* KVAX_POWER_HANDLE;

// `*handle` must be NULL. The callback is kept, but no event comes to it.
KVAX_RESULT_E kvax_power_init(KVAX_POWER_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context);
KVAX_RESULT_E kvax_power_deinit(KVAX_POWER_HANDLE handle);

KVAX_RESULT_E kvax_power_reboot(KVAX_POWER_HANDLE handle);
KVAX_RESULT_E kvax_power_shutdown(KVAX_POWER_HANDLE handle);

KVAX_END_DECLS
