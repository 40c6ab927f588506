// One AES-GCM context for the agent's sealed secrets and the command SMS.
#pragma once

#include <mbedtls/gcm.h>

#include <climits>
#include <cstdint>
#include <span>

namespace lwm2m {

// Keyed once and freed on every way out, so that no early return leaks the context.
class AesGcm {
 public:
  explicit AesGcm(std::span<const uint8_t> key) {
    mbedtls_gcm_init(&context_);
    ready_ = mbedtls_gcm_setkey(&context_, MBEDTLS_CIPHER_ID_AES, key.data(),
                                static_cast<unsigned>(key.size() * CHAR_BIT)) == 0;
  }
  ~AesGcm() { mbedtls_gcm_free(&context_); }
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;

  bool ready() const { return ready_; }
  mbedtls_gcm_context* get() { return &context_; }

 private:
  mbedtls_gcm_context context_;
  bool ready_ = false;
};

}  // namespace lwm2m
