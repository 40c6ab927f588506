// SHA-1 and SHA-256 in software, in steps. Buffers come in lists, which must have one entry.
#pragma once

#include <cstddef>
#include <cstdint>

enum CryptoHashAlgorithm : uint32_t { CRYPTO_HASH_SHA1 = 1, CRYPTO_HASH_SHA256 = 2 };

enum CryptoHashResult : int {
  CRYPTO_HASH_OK = 0,
  CRYPTO_HASH_NO_MEMORY = 15,
  CRYPTO_HASH_BAD_ARGUMENT = 16,
};

struct CryptoHashContext;

struct CryptoHashInput {
  const void* data;
  size_t length;
};

struct CryptoHashOutput {
  uint8_t* data;
  size_t length;  // The room there is; afterwards the digest's size.
};

CryptoHashResult crypto_hash_ctx_new(CryptoHashContext** context, uint32_t algorithm);
CryptoHashResult crypto_hash_ctx_update(CryptoHashContext* context, const CryptoHashInput* inputs,
                                        size_t count);
// Frees the context, whatever the result.
CryptoHashResult crypto_hash_ctx_final(CryptoHashContext* context, CryptoHashOutput* outputs,
                                       size_t count);
