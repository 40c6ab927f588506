#include "fota/q6zip/digest.h"

#include "util/text.h"

namespace q6zip {

// The library's results go unchecked: a failure could only show as a digest that does not match.

Digest::Digest() {
  mbedtls_sha256_init(&context_);
  mbedtls_sha256_starts_ret(&context_, /*is224=*/0);
}

void Digest::add(std::span<const uint8_t> bytes) {
  mbedtls_sha256_update_ret(&context_, bytes.data(), bytes.size());
}

DigestText Digest::finish() {
  std::array<uint8_t, kDigestDigits / 2> digest{};
  mbedtls_sha256_finish_ret(&context_, digest.data());
  DigestText text{};
  util::encode_hex(digest, text, util::HexCase::kLower);
  return text;
}

}  // namespace q6zip
