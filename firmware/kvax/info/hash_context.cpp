#include "kvax/info/hash_context.h"

#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>

#include "kvax/os/heap.h"

namespace {

constexpr size_t kSha1Size = 20;
constexpr size_t kSha256Size = 32;

CryptoHashResult result_of(int library_result) {
  return library_result == 0 ? CRYPTO_HASH_OK : CRYPTO_HASH_BAD_ARGUMENT;
}

}  // namespace

// The library's generic digest layer would take its state from another heap than OsHeap.
struct CryptoHashContext {
  explicit CryptoHashContext(bool wants_sha1) : is_sha1(wants_sha1) {
    if (is_sha1) {
      mbedtls_sha1_init(&sha1);
      mbedtls_sha1_starts_ret(&sha1);
    } else {
      mbedtls_sha256_init(&sha256);
      mbedtls_sha256_starts_ret(&sha256, /*is224=*/0);
    }
  }
  ~CryptoHashContext() { is_sha1 ? mbedtls_sha1_free(&sha1) : mbedtls_sha256_free(&sha256); }

  bool is_sha1;
  union {
    mbedtls_sha1_context sha1;
    mbedtls_sha256_context sha256;
  };
};

CryptoHashResult crypto_hash_ctx_new(CryptoHashContext** context, uint32_t algorithm) {
  if (!context) return CRYPTO_HASH_BAD_ARGUMENT;
  *context = nullptr;
  if (algorithm != CRYPTO_HASH_SHA1 && algorithm != CRYPTO_HASH_SHA256)
    return CRYPTO_HASH_BAD_ARGUMENT;
  *context = kvax::try_make_unique<CryptoHashContext>(algorithm == CRYPTO_HASH_SHA1).release();
  return *context ? CRYPTO_HASH_OK : CRYPTO_HASH_NO_MEMORY;
}

CryptoHashResult crypto_hash_ctx_update(CryptoHashContext* context, const CryptoHashInput* inputs,
                                        size_t count) {
  if (!context || !inputs || count != 1 || !inputs->data) return CRYPTO_HASH_BAD_ARGUMENT;
  const auto* bytes = static_cast<const uint8_t*>(inputs->data);
  return result_of(context->is_sha1
                       ? mbedtls_sha1_update_ret(&context->sha1, bytes, inputs->length)
                       : mbedtls_sha256_update_ret(&context->sha256, bytes, inputs->length));
}

CryptoHashResult crypto_hash_ctx_final(CryptoHashContext* context, CryptoHashOutput* outputs,
                                       size_t count) {
  const kvax::UniquePtr<CryptoHashContext> owner(context);
  if (!context || !outputs || count != 1 || !outputs->data) return CRYPTO_HASH_BAD_ARGUMENT;
  const size_t size = context->is_sha1 ? kSha1Size : kSha256Size;
  if (outputs->length < size) return CRYPTO_HASH_BAD_ARGUMENT;
  outputs->length = size;
  return result_of(context->is_sha1 ? mbedtls_sha1_finish_ret(&context->sha1, outputs->data)
                                    : mbedtls_sha256_finish_ret(&context->sha256, outputs->data));
}
