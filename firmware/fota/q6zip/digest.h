// The SHA-256 that vouches for a compressed segment, as the text that the metadata holds.
#pragma once

#include <mbedtls/sha256.h>

#include "fota/q6zip/format.h"

namespace q6zip {

class Digest {
 public:
  Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  ~Digest() { mbedtls_sha256_free(&context_); }

  void add(std::span<const uint8_t> bytes);
  DigestText finish();

 private:
  mbedtls_sha256_context context_;
};

}  // namespace q6zip
