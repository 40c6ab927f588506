// Digests and HMAC run on one of three backends, chosen by the algorithm: mbedTLS, the platform's
// hardware hash, or its software hash.
#pragma once

#include "bytes.h"
#include "protocol.h"

namespace trezlet {

constexpr size_t kLongestDigest = 64;

// 0 for anything but a digest algorithm.
uint32_t kvax_get_hash_output_length(TzCryptoAlg algorithm);

// Every operation returns 0 for success. After `finish` a handle takes a new message, under the
// same key. Digest backends have no `set_key`, and their `one_shot` ignores the key.
struct HashBackend {
  int (*init)(void** handle, TzCryptoAlg algorithm);
  int (*set_key)(void* handle, Bytes key);
  int (*update)(void* handle, Bytes data);
  int (*finish)(void* handle, MutableBytes out);
  void (*free)(void* handle);
  int (*one_shot)(TzCryptoAlg algorithm, Bytes key, Bytes data, MutableBytes out);
};

// Null for an unknown algorithm.
const HashBackend* digest_backend(TzCryptoAlg algorithm);
const HashBackend* hmac_backend(TzCryptoAlg algorithm);

// Owns one handle of a backend; false until it is opened.
class HashEngine {
 public:
  HashEngine() = default;
  HashEngine(const HashEngine&) = delete;
  HashEngine& operator=(const HashEngine&) = delete;
  ~HashEngine() { close(); }

  bool open(const HashBackend& backend, TzCryptoAlg algorithm);
  void close();
  explicit operator bool() const { return backend_ != nullptr; }

  bool set_key(Bytes key) { return backend_->set_key(handle_, key) == 0; }
  bool update(Bytes data) { return backend_->update(handle_, data) == 0; }
  bool finish(MutableBytes out) { return backend_->finish(handle_, out) == 0; }
  uint32_t output_size() const { return output_size_; }

 private:
  const HashBackend* backend_ = nullptr;
  void* handle_ = nullptr;
  uint32_t output_size_ = 0;
};

}  // namespace trezlet
