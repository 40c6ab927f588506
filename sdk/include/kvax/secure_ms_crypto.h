// Buffers inside the secure world, for work on keys and stored items that the normal world never
// sees in the clear: fill them from data, key blobs or stored items, hash, cipher, combine and
// search them, and write one out as a stored item.
//
// Key material stays inside. A buffer that takes a key blob or a key item holds key material, and
// so does every buffer that a digest, a cipher or an XOR makes from it. Such a buffer is never
// read or searched, and is written only whole into an item created with KVAX_SECURE_MS_KEY and
// without KVAX_SECURE_MS_PLAIN. It takes part in a digest, a cipher or an XOR only whole, and once
// it holds key material it takes in nothing more but an XOR of bytes without key material, so that
// no part of a key can be cut out and guessed. Each refusal leaves KVAX_SECURE_MS_ERRNO_REFUSED.
//
// Results are 1 for success and 0 for failure; kvax_secure_ms_crypto_errno() then tells why.
#pragma once

#include "kvax/crypto.h"
#include "kvax/secure_ms.h"

KVAX_BEGIN_DECLS

typedef struct KVAX_SECURE_MS_CRYPTO_BUFFER_S* KVAX_SECURE_MS_CRYPTO_BUFFER;

int32_t kvax_secure_ms_crypto_alloc(uint16_t size, KVAX_SECURE_MS_CRYPTO_BUFFER* buffer);
int32_t kvax_secure_ms_crypto_free(KVAX_SECURE_MS_CRYPTO_BUFFER buffer);

int32_t kvax_secure_ms_crypto_add_data(const void* data, uint32_t length,
                                       KVAX_SECURE_MS_CRYPTO_BUFFER buffer, uint32_t offset);
int32_t kvax_secure_ms_crypto_add_key(const void* blob, uint32_t length,
                                      KVAX_SECURE_MS_CRYPTO_BUFFER buffer, uint32_t offset);
// The item's data, decrypted inside the secure world.
int32_t kvax_secure_ms_crypto_add_item(KVAX_SECURE_MS_HANDLE item,
                                       KVAX_SECURE_MS_CRYPTO_BUFFER buffer, uint32_t offset);

// `type` is a digest type of kvax/crypto.h.
int32_t kvax_secure_ms_crypto_md(uint32_t type, KVAX_SECURE_MS_CRYPTO_BUFFER in, uint32_t in_offset,
                                 uint32_t length, KVAX_SECURE_MS_CRYPTO_BUFFER out,
                                 uint32_t out_offset);
// Finishes a digest, HMAC or CMAC context into the buffer.
int32_t kvax_secure_ms_crypto_final(KVAX_CRYPTO_HANDLE ctx, KVAX_SECURE_MS_CRYPTO_BUFFER out,
                                    uint32_t out_offset);
// With an AES or DES context; the IV may be null.
int32_t kvax_secure_ms_crypto_encrypt(KVAX_SECURE_MS_CRYPTO_BUFFER in, uint32_t in_offset,
                                      uint32_t length, KVAX_CRYPTO_HANDLE ctx, const void* iv,
                                      KVAX_SECURE_MS_CRYPTO_BUFFER out, uint32_t out_offset);
int32_t kvax_secure_ms_crypto_decrypt(KVAX_SECURE_MS_CRYPTO_BUFFER in, uint32_t in_offset,
                                      uint32_t length, KVAX_CRYPTO_HANDLE ctx, const void* iv,
                                      KVAX_SECURE_MS_CRYPTO_BUFFER out, uint32_t out_offset);
int32_t kvax_secure_ms_crypto_xor(KVAX_SECURE_MS_CRYPTO_BUFFER in, uint32_t in_offset,
                                  uint32_t length, KVAX_SECURE_MS_CRYPTO_BUFFER out,
                                  uint32_t out_offset);
int32_t kvax_secure_ms_crypto_rotate(KVAX_SECURE_MS_CRYPTO_BUFFER buffer, uint32_t count);

// Stores `length` bytes of the buffer as the item's data, seen by others after the item's close.
int32_t kvax_secure_ms_crypto_write(KVAX_SECURE_MS_CRYPTO_BUFFER buffer, uint32_t offset,
                                    uint32_t length, KVAX_SECURE_MS_HANDLE item);
// With a null output, the buffer's size. Refused for a buffer that holds key material.
int32_t kvax_secure_ms_crypto_read(KVAX_SECURE_MS_CRYPTO_BUFFER buffer, uint32_t offset,
                                   uint32_t length, void* output, uint32_t* output_length);
// Where the text occurs from `offset` on, or 0.
int32_t kvax_secure_ms_crypto_find(KVAX_SECURE_MS_CRYPTO_BUFFER buffer, const char* text,
                                   uint32_t* offset);
// Loads a stored key item into a context: kind 0 is a symmetric key.
int32_t kvax_secure_ms_crypto_import(KVAX_SECURE_MS_HANDLE item, KVAX_CRYPTO_HANDLE ctx,
                                     uint8_t kind);

// The buffer's last error, or for null the last error of an alloc, which this clears.
int32_t kvax_secure_ms_crypto_errno(KVAX_SECURE_MS_CRYPTO_BUFFER buffer);

KVAX_END_DECLS
