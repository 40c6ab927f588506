// What the secure-storage buffers need of the storage itself.
#pragma once

#include "kvax/crypto.h"
#include "kvax/os/heap.h"
#include "kvax/os/sync.h"
#include "kvax/secure_ms.h"
#include "kvax/secure_ms_crypto.h"

namespace kvax::secure_ms {

// The open of a customer program's request. Admin-only items and the system file's items are the
// firmware's own: a program that asks for the admin flag, or to create or write an item of the
// system file, is refused (error 2).
int32_t open_for_program(KVAX_SECURE_MS_HANDLE* handle, int32_t file, uint16_t item,
                         uint16_t flags);
// A program's management of the system file's levels: it may ask for the current level only, since
// locking and resetting create and remove the firmware's items (error 2).
int32_t manage_for_program(uint8_t operation, uint8_t* level);

// The firmware's open of one of its own system items: one that the firmware did not make (it
// lacks the admin-only flag, which nobody else can give it) is refused with error 2, as if it
// were locked, and left for remove_foreign_item().
int32_t open_own_item(KVAX_SECURE_MS_HANDLE* handle, uint16_t item, uint16_t flags);
// Removes a system item that the firmware did not make; true when no such item is left.
bool remove_foreign_item(uint16_t item);

// The files in the root through which the modem hands the storage what to write, takes what it
// read, and passes the data of the SIM exchange. They carry items in the clear and keys
// enciphered with the agreed key, which the SIM exchange deciphers for the program acting as the
// card: they are the firmware's, as the storage's folder is.
inline constexpr const char* kWriteTransferFile = "./secw_data";
inline constexpr const char* kReadTransferFile = "./secr_data";
inline constexpr const char* kSimTransferFile = "./sect_data";

// Whether a program's path names the storage's folder or anything in it, or one of the transfer
// files, in any form: another case, "." and "..", doubled slashes, or a link or second name on the
// way, which could lead there.
bool reaches_storage(const char* path);

// The secure application's buffers are shared by all: programs together may hold only so many
// that the firmware's own users (two at a time at most) always find theirs. A program's alloc
// beyond that fails with error 6, as a full table does.
inline constexpr size_t kSecureBuffers = 16;
inline constexpr size_t kFirmwareBuffers = 2;
inline constexpr size_t kProgramBuffers = kSecureBuffers - kFirmwareBuffers;
int32_t alloc_for_program(uint16_t size, KVAX_SECURE_MS_CRYPTO_BUFFER* buffer);

// Held by every call that touches records or handles.
const StaticMutex& storage_lock();
// The storage key's context, null until the storage is ready.
const KVAX_CRYPTO_CTX* storage_key();
// The stored image behind an open handle; empty for a bad handle or an item without data.
util::Bytes item_image(KVAX_SECURE_MS_HANDLE handle);
// A record that a writer handle may give `length` bytes, with the header that they would get.
// On failure the handle's error says why.
bool prepare_item(KVAX_SECURE_MS_HANDLE handle, size_t length, util::MutableBytes header);
// Puts a signed image in place of the record's, to be stored at the close.
void install_item(KVAX_SECURE_MS_HANDLE handle, Buffer image);
void set_error(KVAX_SECURE_MS_HANDLE handle, int32_t error);
int32_t error_of(KVAX_SECURE_MS_HANDLE handle);

}  // namespace kvax::secure_ms
