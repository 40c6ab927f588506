// The switch of the firmware's copy of the customer program, from which the program is restored
// when the installed one is damaged.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef void* KVAX_BACKUP_HANDLE;

// 1 success, 0 failure, -1 bad arguments.
KVAX_RESULT_E kvax_backup_init(KVAX_BACKUP_HANDLE* handle, KVAX_IND_CALLBACK callback,
                               void* context);
KVAX_RESULT_E kvax_backup_deinit(KVAX_BACKUP_HANDLE handle);
KVAX_RESULT_E kvax_backup_get_enable(KVAX_BACKUP_HANDLE handle, uint8_t* enable);
// Disabling also erases the copy.
KVAX_RESULT_E kvax_backup_enable(KVAX_BACKUP_HANDLE handle, uint8_t enable);

KVAX_END_DECLS
