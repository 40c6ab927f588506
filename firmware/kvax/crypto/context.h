// The firmware's record of a secure-application context. Keys never leave the secure world; the
// record holds the context's identifier and what the firmware must know to size its buffers.
#pragma once

#include <cstdint>

#include "kvax/crypto.h"
#include "kvax/crypto/sender.h"

struct KVAX_CRYPTO_CTX {
  uint32_t id;
  uint32_t algorithm;  // A KVAX_CRYPTO_ALGO_E; 0 for a digest until its setup.
  // RSA: padding, mode parameter, key length. AES: key size. DES: kind, key parameter.
  // HMAC: digest type. CMAC: key-size class. Digests: type as recognised, type as given.
  uint32_t words[3];
  kvax::Buffer owned;  // Digests only.
};

namespace kvax::crypto {

// Digest length by type, 0 for an unknown type.
size_t digest_length(uint32_t type);

// A cleared record with its algorithm set, or null when memory is short.
KVAX_CRYPTO_CTX* new_context(uint32_t algorithm);
void free_context(KVAX_CRYPTO_CTX* ctx);

// The init commands, whose request is the command word alone. 1 on success, with the identifier.
int32_t send_init(const char* name, TzCmd command, KVAX_CRYPTO_CTX& ctx, util::Bytes fields = {});
// The commands whose request is the command word and the context, and whose answer is the header.
int32_t send_on_context(const char* name, TzCmd command, const KVAX_CRYPTO_CTX& ctx);

}  // namespace kvax::crypto
