// The secure environment's block ciphers: the hardware service and the common library's software
// AES and DES. All refuse partial blocks, allow input and output to overlap, leave the chaining
// value in the IV, and zero the IV when a key is set.
#pragma once

#include "platform/secure/runtime.h"

#pragma GCC visibility push(default)
namespace platform::secure {

struct CipherHandle;

// Parameter values. They travel as 32-bit words in the processor's byte order.
enum class CipherMode : uint32_t { kEcb = 0, kCbc = 1 };
enum class CipherDirection : uint32_t { kEncrypt = 0, kDecrypt = 1 };

template <typename Word>
Bytes parameter_bytes(const Word& word) {
  static_assert(sizeof word == sizeof(uint32_t));
  return {reinterpret_cast<const uint8_t*>(&word), sizeof word};
}

enum class CipherAlg : uint32_t { kAes128 = 0, kAes256 = 1, kTripleDes = 2, kInvalid = 0x7FFFFFFF };
enum class CipherParam : uint32_t { kKey = 0, kIv = 1, kMode = 2 };

// AES-128 runs under the device's own key until another is set.
int qsee_cipher_init(CipherAlg algorithm, CipherHandle** out);
int qsee_cipher_set_parm(CipherHandle* handle, CipherParam parameter, Bytes value);
// Only the IV can be read.
int qsee_cipher_get_parm(const CipherHandle* handle, CipherParam parameter, MutableBytes value);
int qsee_cipher_encrypt(CipherHandle* handle, Bytes in, MutableBytes out);
int qsee_cipher_decrypt(CipherHandle* handle, Bytes in, MutableBytes out);
int qsee_cipher_free_ctx(CipherHandle* handle);

enum class SwAesAlg : uint32_t { kAes192 = 2, kInvalid = 0x7FFFFFFF };
enum class SwDesAlg : uint32_t { kDes = 0, kTwoKeyTripleDes = 1, kInvalid = 0x7FFFFFFF };
enum class SwCipherParam : uint32_t {
  kDirection = 1,
  kKey = 2,
  kIv = 3,
  kMode = 4,
  kInvalid = 0x7FFFFFFF,
};

int qsee_SW_Cipher_Init(CipherHandle** out, SwAesAlg algorithm);
int qsee_SW_Cipher_SetParam(CipherHandle* handle, SwCipherParam parameter, Bytes value);
int qsee_SW_Cipher_GetParam(const CipherHandle* handle, SwCipherParam parameter,
                            MutableBytes value);
int qsee_SW_CipherData(CipherHandle* handle, Bytes in, MutableBytes out);
int qsee_SW_Cipher_DeInit(CipherHandle* handle);

int qsee_SW_Cipher_DES_Init(CipherHandle** out, SwDesAlg algorithm);
int qsee_SW_Cipher_DES_SetParam(CipherHandle* handle, SwCipherParam parameter, Bytes value);
int qsee_SW_CipherDESData(CipherHandle* handle, Bytes in, MutableBytes out);
int qsee_SW_Cipher_DES_DeInit(CipherHandle* handle);

}  // namespace platform::secure
#pragma GCC visibility pop
