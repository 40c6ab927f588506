// Random bytes, and the secure blob in which key material may leave the secure world: the material,
// padded with zeros to whole blocks, under AES-128-CBC with the device's own key and a zero IV.
#pragma once

#include "bytes.h"
#include "protocol.h"

namespace trezlet {

constexpr size_t kAesBlockSize = 16;

constexpr size_t padded_size(size_t size) {
  return (size + kAesBlockSize - 1) / kAesBlockSize * kAesBlockSize;
}

// Returns the number of bytes produced: none when more than 512 are asked for.
uint32_t kvax_crypto_prng_get_data(MutableBytes out);

// An empty output buffer asks only for the size.
Result secure_blob_encapsulate(Bytes material, MutableBytes blob, uint32_t& blob_size);
Result secure_blob_decapsulate(Bytes blob, MutableBytes material, uint32_t& material_size);

inline Result kvax_crypto_key_export(Bytes blob, MutableBytes material, uint32_t& material_size) {
  return secure_blob_decapsulate(blob, material, material_size);
}

// The padded material of a blob, on the heap; none when the blob cannot be opened.
HeapBytes unwrap_blob(Bytes blob);

}  // namespace trezlet
