// RSA keys, encryption and signatures. Generating or importing a key first drops the old one.
#pragma once

#include "bytes.h"
#include "protocol.h"

namespace trezlet {

enum class PaddingType : uint32_t { kPkcs1 = 0, kOaep = 1, kPss = 2, kPssAnySalt = 3, kNone = 4 };
enum class KeySelection { kPublic, kPrivate };

// Hexadecimal texts. Those of a public key leave p, q and d empty.
struct RsaKeyTexts {
  Bytes n, p, q, e, d;
};

Result kvax_crypto_rsa_init(ContextId& id, PaddingType padding, uint32_t value);
Result kvax_crypto_rsa_deinit(ContextId id);

Result kvax_crypto_rsa_generate_key(ContextId id, uint32_t size, uint32_t exponent);
Result kvax_crypto_rsa_externalkey_import(ContextId id, const RsaKeyTexts& texts,
                                          PaddingType padding);
Result kvax_crypto_rsa_public_key_import(ContextId id, Bytes modulus, Bytes exponent);
Result kvax_crypto_rsa_keyblob_import(ContextId id, Bytes blob);

// An empty buffer asks only for the size, which for the public key is that of either record.
Result kvax_crypto_rsa_public_key_export(ContextId id, MutableBytes modulus, MutableBytes exponent,
                                         uint32_t& size);
Result kvax_crypto_rsa_keyblob_export(ContextId id, MutableBytes blob, uint32_t& size);

// The modulus's size in bytes, and so that of ciphertexts and signatures; 0 when there is no key.
uint32_t rsa_key_size(ContextId id);

Result kvax_crypto_rsa_encrypt(ContextId id, KeySelection selection, Bytes in, MutableBytes out);
Result kvax_crypto_rsa_decrypt(ContextId id, KeySelection selection, Bytes in, MutableBytes out,
                               uint32_t& out_size);
Result kvax_crypto_rsa_sign(ContextId id, KeySelection selection, TzCryptoAlg algorithm, Bytes hash,
                            MutableBytes signature);
// With a blob, its key and PKCS #1 v1.5 are used in place of the context's. `signature` may run on
// past its end; one that is shorter than the key is the only bad argument.
Result kvax_crypto_rsa_verify(ContextId id, Bytes blob, TzCryptoAlg algorithm, Bytes hash,
                              Bytes signature);

}  // namespace trezlet
