/*
 * Seals and unseals short secrets with AES-128-GCM. Both directions get their key from
 * sealing_key, which reads it from the secure storage or makes it there, so a text can be unsealed
 * only while that stored key remains. A fresh random nonce is written in front of each ciphertext,
 * and the tag behind it lets unsealing detect a change.
 */
#include "lwm2m/agent/secret_seal.h"

#include <array>
#include <optional>

#include "kvax/secure_ms.h"
#include "kvax/secure_ms/storage.h"
#include "lwm2m/common/aes_gcm.h"
#include "lwm2m/common/log.h"
#include "platform/system.h"

namespace lwm2m::agent {
namespace {

constexpr size_t kKeySize = 16;
// The sealing key's place in the secure storage; only the firmware may open it.
constexpr int32_t kKeyFile = KVAX_SECURE_MS_SYSTEM_FILE;
constexpr uint16_t kKeyItem = 0x4C4D;
constexpr uint16_t kReadFlags = KVAX_SECURE_MS_ADMIN;
constexpr uint16_t kCreateFlags =
    KVAX_SECURE_MS_ADMIN | KVAX_SECURE_MS_CREATE | KVAX_SECURE_MS_WRITE;

using Key = std::array<uint8_t, kKeySize>;

std::optional<Key> stored_key() {
  KVAX_SECURE_MS_HANDLE handle = nullptr;
  if (!kvax::secure_ms::open_own_item(&handle, kKeyItem, kReadFlags)) return std::nullopt;
  Key key{};
  uint32_t length = 0;
  // The result is kept so that the handle is closed whether or not the read worked; an item of any
  // length other than 16 bytes is not taken as a key.
  const bool read = kvax_secure_ms_read(handle, key.size(), key.data(), &length) == 1;
  kvax_secure_ms_close(handle);
  if (!read || length != key.size()) return std::nullopt;
  return key;
}

std::optional<Key> new_key() {
  Key key{};
  platform::random_bytes(key);
  KVAX_SECURE_MS_HANDLE handle = nullptr;
  // A key that someone else put in its place would seal for them.
  if (!kvax::secure_ms::remove_foreign_item(kKeyItem) ||
      !kvax_secure_ms_open(&handle, kKeyFile, kKeyItem, kCreateFlags)) {
    return std::nullopt;
  }
  const bool written = kvax_secure_ms_write(handle, key.data(), key.size()) == 1;
  // The close comes first in the condition, so it also runs after a failed write. A key that was
  // not surely stored is not returned, as what it sealed could not be unsealed later.
  if (kvax_secure_ms_close(handle) != 1 || !written) return std::nullopt;
  return key;
}

// Another agent may have made it meanwhile; then its key is the one.
std::optional<Key> sealing_key() {
  if (auto key = stored_key()) return key;
  if (auto key = new_key()) return key;
  if (auto key = stored_key()) return key;
  LWM2M_ERROR("No sealing key in the secure storage (%d)",
              static_cast<int>(kvax_secure_ms_errno(nullptr)));
  return std::nullopt;
}

}  // namespace

bool seal_secret(util::Bytes secret, Value& sealed) {
  const std::optional<Key> key = sealing_key();
  if (!key) return false;
  AesGcm gcm(*key);
  // A 17-byte secret takes 12 + 17 + 16 = 45 bytes, with the ciphertext at 12 and the tag at 29.
  // The secret must not be a view into sealed, which is resized and written before the secret is
  // read.
  if (!gcm.ready() || !sealed.resize(kSealNonceSize + secret.size() + kSealTagSize)) return false;
  const util::MutableBytes out = sealed.bytes();
  platform::random_bytes(out.first(kSealNonceSize));
  return mbedtls_gcm_crypt_and_tag(gcm.get(), MBEDTLS_GCM_ENCRYPT, secret.size(), out.data(),
                                   kSealNonceSize, nullptr, 0, secret.data(),
                                   out.data() + kSealNonceSize, kSealTagSize,
                                   out.data() + kSealNonceSize + secret.size()) == 0;
}

bool unseal_secret(util::Bytes sealed, Value& secret) {
  // Comes before the subtraction below, which is unsigned and would wrap for fewer than 28 bytes.
  // Exactly 28 bytes stand for an empty secret.
  if (sealed.size() < kSealNonceSize + kSealTagSize) return false;
  const std::optional<Key> key = sealing_key();
  if (!key) return false;
  AesGcm gcm(*key);
  const size_t length = sealed.size() - kSealNonceSize - kSealTagSize;
  if (!gcm.ready() || !secret.resize(length)) return false;
  // The empty associated data (nullptr, 0) has to match the sealing call, or the tag would not
  // agree.
  const bool whole =
      mbedtls_gcm_auth_decrypt(gcm.get(), length, sealed.data(), kSealNonceSize, nullptr, 0,
                               sealed.data() + kSealNonceSize + length, kSealTagSize,
                               sealed.data() + kSealNonceSize, secret.bytes().data()) == 0;
  if (!whole) {
    LWM2M_ERROR("A sealed secret does not unseal");
    // Leaves the caller no output from a text that failed its check.
    secret.clear();
  }
  return whole;
}

}  // namespace lwm2m::agent
