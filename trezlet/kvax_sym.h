// AES, DES and triple DES in ECB and CBC mode. Keys leave a context only as secure blobs.
#pragma once

#include "kvax_crypto.h"
#include "platform/secure/cipher.h"

namespace trezlet {

constexpr size_t kDesBlockSize = 8;
constexpr size_t kDesKeySize = 8;

Result kvax_crypto_aes_init(ContextId& id);
Result kvax_crypto_aes_generate_key(ContextId id, uint32_t bits);
Result kvax_crypto_aes_externalkey_import(ContextId id, Bytes key);
// A blob does not say how long its key is: an AES-192 key comes back as AES-256, padded with zeros.
Result kvax_crypto_aes_keyblob_import(ContextId id, Bytes blob);
Result kvax_crypto_aes_keyblob_export(ContextId id, MutableBytes blob, uint32_t& size);
Result kvax_crypto_aes_deinit(ContextId id);

Result kvax_crypto_des_init(ContextId& id, uint32_t value);
Result kvax_crypto_des_generate_key(ContextId id, uint32_t bits);
// One, two or three keys.
Result kvax_crypto_des_externalkey_import(ContextId id, Bytes key);
// Whatever the blob held, its first key becomes a single DES key.
Result kvax_crypto_des_keyblob_import(ContextId id, Bytes blob);
Result kvax_crypto_des_keyblob_export(ContextId id, MutableBytes blob, uint32_t& size);
Result kvax_crypto_des_deinit(ContextId id);

// An empty IV stands for zeros. AES leaves the chaining value in `iv`; DES leaves it as it was.
Result kvax_crypto_aes_cbc_encdec(ContextId id, CipherDirection direction, Bytes in,
                                  MutableBytes out, MutableBytes iv = {});
Result kvax_crypto_des_cbc_encdec(ContextId id, CipherDirection direction, Bytes in,
                                  MutableBytes out, MutableBytes iv = {});
Result kvax_crypto_aes_ecb_encdec(ContextId id, CipherDirection direction, Bytes in,
                                  MutableBytes out);
Result kvax_crypto_des_ecb_encdec(ContextId id, CipherDirection direction, Bytes in,
                                  MutableBytes out);

}  // namespace trezlet
