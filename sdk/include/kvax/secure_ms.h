// Secure storage: small items (keys, credentials, signatures) that the secure world signs and,
// unless asked otherwise, encrypts. Items live in the system file, which grows in levels that can
// be locked one after another, or in one of twelve user files; user file 0 is kept in memory only.
//
// Results are 1 for success and 0 for failure; kvax_secure_ms_errno() then tells why.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef struct KVAX_SECURE_MS_HANDLE_S* KVAX_SECURE_MS_HANDLE;

// File identifiers: the system file at its current level, or user files 0 to 11.
#define KVAX_SECURE_MS_SYSTEM_FILE (-1)
#define KVAX_SECURE_MS_USER_FILES 12

// Open flags. Those from KVAX_SECURE_MS_WRITE_ONCE on count only when the item is created.
#define KVAX_SECURE_MS_WRITE 0x01
#define KVAX_SECURE_MS_CREATE 0x02
#define KVAX_SECURE_MS_ADMIN 0x04       // the firmware's own: refused to programs
#define KVAX_SECURE_MS_WRITE_ONCE 0x08  // never opened for writing again
#define KVAX_SECURE_MS_KEY 0x10         // never read out
#define KVAX_SECURE_MS_COMPARABLE 0x20  // kvax_secure_ms_compare() is allowed
#define KVAX_SECURE_MS_PLAIN 0x80       // stored unencrypted

typedef enum {
  KVAX_SECURE_MS_ERRNO_NONE = 0,
  KVAX_SECURE_MS_ERRNO_BUSY = 1,
  KVAX_SECURE_MS_ERRNO_REFUSED = 2,
  KVAX_SECURE_MS_ERRNO_EXISTS = 3,
  KVAX_SECURE_MS_ERRNO_NO_ITEM = 4,
  KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM = 5,
  KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE = 6,
  KVAX_SECURE_MS_ERRNO_BAD_HANDLE = 7,
  KVAX_SECURE_MS_ERRNO_NO_MEMORY = 8,
  KVAX_SECURE_MS_ERRNO_BAD_FILE = 9,
  KVAX_SECURE_MS_ERRNO_CRYPTO = 10,
  KVAX_SECURE_MS_ERRNO_FILE_SYSTEM = 11,
  KVAX_SECURE_MS_ERRNO_INITIALISING = 13,
} KVAX_SECURE_MS_ERRNO_E;

// Operations of kvax_secure_ms_manage().
typedef enum {
  KVAX_SECURE_MS_MANAGE_NONE = 0,
  KVAX_SECURE_MS_MANAGE_LOCK_0 = 1,
  KVAX_SECURE_MS_MANAGE_RESET_TO_0 = 2,
  KVAX_SECURE_MS_MANAGE_LOCK_1 = 3,
  KVAX_SECURE_MS_MANAGE_RESET_TO_1 = 4,
} KVAX_SECURE_MS_MANAGE_E;

// 1 when every stored item loaded.
int32_t kvax_secure_ms_init(void);
// An item of a locked level still opens for writing, to be read; a write or delete is refused.
int32_t kvax_secure_ms_open(KVAX_SECURE_MS_HANDLE* handle, int32_t file, uint16_t item,
                            uint16_t flags);
// With a null buffer, the data length only.
int32_t kvax_secure_ms_read(KVAX_SECURE_MS_HANDLE handle, uint32_t capacity, void* buffer,
                            uint32_t* length);
// Seen by others after the close.
int32_t kvax_secure_ms_write(KVAX_SECURE_MS_HANDLE handle, const void* data, uint32_t length);
// 1 when the data equal the item's, which is never read out for it. After four misses in a row
// every compare of the item is refused until the module restarts; a match starts the count again.
int32_t kvax_secure_ms_compare(KVAX_SECURE_MS_HANDLE handle, const void* data, uint32_t length);
// Removed at the close.
int32_t kvax_secure_ms_delete(KVAX_SECURE_MS_HANDLE handle);
int32_t kvax_secure_ms_close(KVAX_SECURE_MS_HANDLE handle);
// Every item of a user file; refused while any item is open.
int32_t kvax_secure_ms_remove_file(int32_t file);
// A KVAX_SECURE_MS_MANAGE_E. The system file's level comes back in `level`.
int32_t kvax_secure_ms_manage(uint8_t operation, uint8_t* level);
// The handle's last error, or for null the storage's, which this clears.
int32_t kvax_secure_ms_errno(KVAX_SECURE_MS_HANDLE handle);

KVAX_END_DECLS
