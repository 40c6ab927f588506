// The key schedule of TLS_PSK_WITH_AES_128_CCM_8 (RFC 4279, RFC 5246, RFC 6655).
#pragma once

#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>

#include <array>
#include <cstdint>
#include <initializer_list>

#include "util/bytes.h"

namespace lwm2m::dtls {

inline constexpr size_t kMaxPskLength = 32;
// As long as the identities that the agents use.
inline constexpr size_t kMaxIdentityLength = 128;

enum class Role : uint8_t { kClient, kServer };

constexpr Role opposite(Role role) { return role == Role::kClient ? Role::kServer : Role::kClient; }

// Bytes that are wiped when they go.
template <size_t N>
struct Secret : std::array<uint8_t, N> {
  Secret() : std::array<uint8_t, N>{} {}
  Secret(const Secret&) = default;
  Secret& operator=(const Secret&) = default;
  ~Secret() { mbedtls_platform_zeroize(this->data(), N); }
};

using Random = std::array<uint8_t, 32>;
using Digest = Secret<32>;
using VerifyData = std::array<uint8_t, 12>;

// What protects the records that one side writes.
struct WriteKeys {
  Secret<16> key;
  Secret<4> iv;
};

struct SessionKeys {
  Secret<48> master_secret;
  WriteKeys client;
  WriteKeys server;

  const WriteKeys& of(Role writer) const { return writer == Role::kClient ? client : server; }
};

// The running hash over the messages of a handshake.
class Transcript {
 public:
  Transcript() { restart(); }

  void restart();
  void add(util::Bytes message);
  Digest digest() const;

 private:
  mbedtls_sha256_context hash_;
};

// These three fail only when the crypto library finds no memory.
[[nodiscard]] bool hmac_sha256(util::Bytes key, std::initializer_list<util::Bytes> parts,
                               Digest& mac);
// `psk` has at most kMaxPskLength bytes.
[[nodiscard]] bool calculate_key_block(util::Bytes psk, const Random& client, const Random& server,
                                       SessionKeys& keys);
[[nodiscard]] bool calculate_verify_data(const SessionKeys& keys, Role sender,
                                         const Transcript& transcript, VerifyData& data);

// Takes the same time wherever the two differ.
bool equal_secrets(util::Bytes a, util::Bytes b);

}  // namespace lwm2m::dtls
