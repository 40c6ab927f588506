// What the secure-storage buffers need of the storage itself.
#pragma once

#include "kvax/crypto.h"
#include "kvax/os/heap.h"
#include "kvax/os/sync.h"
#include "kvax/secure_ms.h"

namespace kvax::secure_ms {

// The open of a customer program's request. Admin-only items are the firmware's own: a program
// that asks for the admin flag is refused (error 2), whatever the item.
int32_t open_for_program(KVAX_SECURE_MS_HANDLE* handle, int32_t file, uint16_t item,
                         uint16_t flags);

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
