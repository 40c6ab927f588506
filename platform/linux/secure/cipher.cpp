#include "platform/secure/cipher.h"

#include <mbedtls/aes.h>
#include <mbedtls/des.h>

#include <algorithm>
#include <cstring>

#include "environment.h"

namespace platform::secure {
namespace {

constexpr size_t kAesBlock = 16;
constexpr size_t kDesBlock = 8;
constexpr size_t kDesKey = 8;
constexpr size_t kAes128Key = 16;
constexpr size_t kAes192Key = 24;
constexpr size_t kAes256Key = 32;

struct Shape {
  size_t block_size;
  size_t key_size;
};

}  // namespace

struct CipherHandle {
  Shape shape;
  bool keyed;
  std::array<uint8_t, kAes256Key> key;
  std::array<uint8_t, kAesBlock> iv;
  CipherMode mode;
  CipherDirection direction;
};

namespace {

int open(Shape shape, CipherHandle** out) {
  auto* handle = allocate<CipherHandle>();
  if (!handle) return kRefused;
  handle->shape = shape;
  *out = handle;
  return kSuccess;
}

int set_key(CipherHandle& handle, Bytes key) {
  if (key.size() != handle.shape.key_size) return kRefused;
  std::copy(key.begin(), key.end(), handle.key.begin());
  handle.keyed = true;
  handle.iv = {};
  return kSuccess;
}

int set_iv(CipherHandle& handle, Bytes iv) {
  if (iv.size() != handle.shape.block_size) return kRefused;
  std::copy(iv.begin(), iv.end(), handle.iv.begin());
  return kSuccess;
}

// Modes and directions both have the values 0 and 1.
template <typename Choice>
int set_choice(Choice& choice, Bytes value) {
  uint32_t word;
  if (value.size() != sizeof word) return kRefused;
  std::memcpy(&word, value.data(), sizeof word);
  if (word > 1) return kRefused;
  choice = Choice{word};
  return kSuccess;
}

// The run_ functions work in place on whole blocks.
int run_aes(CipherHandle& handle, bool encrypt, MutableBytes data) {
  Scoped<mbedtls_aes_context, mbedtls_aes_init, mbedtls_aes_free> aes;
  const auto schedule = encrypt ? mbedtls_aes_setkey_enc : mbedtls_aes_setkey_dec;
  const int direction = encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
  int status = schedule(aes, handle.key.data(), static_cast<unsigned>(handle.shape.key_size * 8));
  if (status == 0 && handle.mode == CipherMode::kCbc) {
    return mbedtls_aes_crypt_cbc(aes, direction, data.size(), handle.iv.data(), data.data(),
                                 data.data());
  }
  for (size_t at = 0; status == 0 && at < data.size(); at += kAesBlock) {
    status = mbedtls_aes_crypt_ecb(aes, direction, &data[at], &data[at]);
  }
  return status;
}

int run_des(CipherHandle& handle, bool encrypt, MutableBytes data) {
  // Repeating the key gives K1 K2 K1 for two keys and, for one, K1 K1 K1, which is single DES.
  for (size_t i = handle.shape.key_size; i < 3 * kDesKey; ++i) {
    handle.key[i] = handle.key[i - handle.shape.key_size];
  }
  Scoped<mbedtls_des3_context, mbedtls_des3_init, mbedtls_des3_free> des;
  const auto schedule = encrypt ? mbedtls_des3_set3key_enc : mbedtls_des3_set3key_dec;
  int status = schedule(des, handle.key.data());
  if (status == 0 && handle.mode == CipherMode::kCbc) {
    return mbedtls_des3_crypt_cbc(des, encrypt ? MBEDTLS_DES_ENCRYPT : MBEDTLS_DES_DECRYPT,
                                  data.size(), handle.iv.data(), data.data(), data.data());
  }
  for (size_t at = 0; status == 0 && at < data.size(); at += kDesBlock) {
    status = mbedtls_des3_crypt_ecb(des, &data[at], &data[at]);
  }
  return status;
}

int run(CipherHandle& handle, CipherDirection direction, Bytes in, MutableBytes out) {
  if (!handle.keyed || in.size() % handle.shape.block_size != 0 || out.size() < in.size()) {
    return kRefused;
  }
  if (in.empty()) return kSuccess;
  std::memmove(out.data(), in.data(), in.size());
  const auto cipher = handle.shape.block_size == kAesBlock ? run_aes : run_des;
  return cipher(handle, direction == CipherDirection::kEncrypt, out.first(in.size()));
}

}  // namespace

int qsee_cipher_init(CipherAlg algorithm, CipherHandle** out) {
  switch (algorithm) {
    case CipherAlg::kAes128:
      if (open({kAesBlock, kAes128Key}, out) != kSuccess) return kRefused;
      return current_environment ? set_key(**out, current_environment->device_key) : kSuccess;
    case CipherAlg::kAes256:
      return open({kAesBlock, kAes256Key}, out);
    case CipherAlg::kTripleDes:
      return open({kDesBlock, 3 * kDesKey}, out);
    default:
      return kRefused;
  }
}

int qsee_cipher_set_parm(CipherHandle* handle, CipherParam parameter, Bytes value) {
  switch (parameter) {
    case CipherParam::kKey:
      return set_key(*handle, value);
    case CipherParam::kIv:
      return set_iv(*handle, value);
    case CipherParam::kMode:
      return set_choice(handle->mode, value);
  }
  return kRefused;
}

int qsee_cipher_get_parm(const CipherHandle* handle, CipherParam parameter, MutableBytes value) {
  if (parameter != CipherParam::kIv || value.size() != handle->shape.block_size) return kRefused;
  std::copy_n(handle->iv.begin(), value.size(), value.begin());
  return kSuccess;
}

int qsee_cipher_encrypt(CipherHandle* handle, Bytes in, MutableBytes out) {
  return run(*handle, CipherDirection::kEncrypt, in, out);
}

int qsee_cipher_decrypt(CipherHandle* handle, Bytes in, MutableBytes out) {
  return run(*handle, CipherDirection::kDecrypt, in, out);
}

int qsee_cipher_free_ctx(CipherHandle* handle) {
  const int status = status_of(handle != nullptr);
  qsee_free(handle);
  return status;
}

int qsee_SW_Cipher_Init(CipherHandle** out, SwAesAlg algorithm) {
  return algorithm == SwAesAlg::kAes192 ? open({kAesBlock, kAes192Key}, out) : kRefused;
}

int qsee_SW_Cipher_SetParam(CipherHandle* handle, SwCipherParam parameter, Bytes value) {
  switch (parameter) {
    case SwCipherParam::kDirection:
      return set_choice(handle->direction, value);
    case SwCipherParam::kKey:
      return set_key(*handle, value);
    case SwCipherParam::kIv:
      return set_iv(*handle, value);
    case SwCipherParam::kMode:
      return set_choice(handle->mode, value);
    default:
      return kRefused;
  }
}

int qsee_SW_Cipher_GetParam(const CipherHandle* handle, SwCipherParam parameter,
                            MutableBytes value) {
  if (parameter != SwCipherParam::kIv) return kRefused;
  return qsee_cipher_get_parm(handle, CipherParam::kIv, value);
}

int qsee_SW_CipherData(CipherHandle* handle, Bytes in, MutableBytes out) {
  return run(*handle, handle->direction, in, out);
}

int qsee_SW_Cipher_DeInit(CipherHandle* handle) { return qsee_cipher_free_ctx(handle); }

int qsee_SW_Cipher_DES_Init(CipherHandle** out, SwDesAlg algorithm) {
  if (algorithm == SwDesAlg::kDes) return open({kDesBlock, kDesKey}, out);
  return algorithm == SwDesAlg::kTwoKeyTripleDes ? open({kDesBlock, 2 * kDesKey}, out) : kRefused;
}

int qsee_SW_Cipher_DES_SetParam(CipherHandle* handle, SwCipherParam parameter, Bytes value) {
  return qsee_SW_Cipher_SetParam(handle, parameter, value);
}

int qsee_SW_CipherDESData(CipherHandle* handle, Bytes in, MutableBytes out) {
  return qsee_SW_CipherData(handle, in, out);
}

int qsee_SW_Cipher_DES_DeInit(CipherHandle* handle) { return qsee_cipher_free_ctx(handle); }

}  // namespace platform::secure
