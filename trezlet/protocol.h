// The numbers of the command protocol. docs/trezlet.md lists the fields of each command.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trezlet {

constexpr uint32_t kServiceUid = 0x1000;

enum class TzCmdId : uint32_t {
  RESERVED0 = 0,
  RESERVED1 = 1,
  MD_INIT_ID = 2,
  MD_UPDATE_ID = 3,
  MD_FINAL_ID = 4,
  MD_ID = 5,
  MD_SETUP_ID = 6,
  MD_DEINIT_ID = 7,
  HMAC_INIT_ID = 8,
  HMAC_SETUP_ID = 9,
  HMAC_UPDATE_ID = 10,
  HMAC_FINAL_ID = 11,
  HMAC_ID = 12,
  HMAC_RESET_ID = 13,
  HMAC_DEINIT_ID = 14,
  CMAC_INIT_ID = 15,
  CMAC_SETUP_ID = 16,
  CMAC_UPDATE_ID = 17,
  CMAC_FINAL_ID = 18,
  CMAC_ID = 19,
  CMAC_RESET_ID = 20,
  CMAC_DEINIT_ID = 21,
  RSA_INIT_ID = 22,
  RSA_GENERATE_KEY_ID = 23,
  RSA_PUBLIC_ID = 24,
  RSA_PRIVATE_ID = 25,
  RSA_ENCRYPT_ID = 26,
  RSA_DECRYPT_ID = 27,
  RSA_SIGN_ID = 28,
  RSA_VERIFY_ID = 29,
  RSA_EXTERNAL_KEY_IMPORT_ID = 30,
  RSA_PUBLIC_KEY_IMPORT_ID = 31,
  RSA_PUBLIC_KEY_EXPORT_ID = 32,
  RSA_KEYBLOB_EXPORT_ID = 33,
  RSA_KEYBLOB_IMPORT_ID = 34,
  RSA_DEINIT_ID = 35,
  ECC_INIT_ID = 36,
  ECC_DP_INIT_ID = 37,
  ECC_KEYPAIR_GENERATE_ID = 38,
  ECDH_SHAREDKEY_DERIVE_ID = 39,
  ECDSA_SIGN_ID = 40,
  ECDSA_VERIFY_ID = 41,
  ECC_PUBLIC_KEY_IMPORT_ID = 42,
  ECC_PRIVATE_KEY_IMPORT_ID = 43,
  ECC_PRIVATE_KEY_EXPORT_ID = 44,
  ECC_PUBLIC_KEY_EXPORT_ID = 45,
  ECC_KEYBLOB_IMPORT_ID = 46,
  ECC_KEYBLOB_EXPORT_ID = 47,
  ECC_DEINIT_ID = 48,
  AES_INIT_ID = 49,
  AES_GENERATE_KEY_ID = 50,
  AES_CBC_ENCDEC_ID = 51,
  AES_ECB_ENCDEC_ID = 52,
  AES_EXTERNAL_KEY_IMPORT_ID = 53,
  AES_KEYBLOB_IMPORT_ID = 54,
  AES_KEYBLOB_EXPORT_ID = 55,
  AES_FREE_ID = 56,
  DES_INIT_ID = 57,
  DES_GENERATE_KEY_ID = 58,
  DES_CBC_ENCDEC_ID = 59,
  DES_ECB_ENCDEC_ID = 60,
  DES_3_2_EXTERNAL_KEY_IMPORT_ID = 61,
  DES_3_3_EXTERNAL_KEY_IMPORT_ID = 62,
  DES_EXTERNAL_KEY_IMPORT_ID = 63,
  DES_KEYBLOB_IMPORT_ID = 64,
  DES_KEYBLOB_EXPORT_ID = 65,
  DES_DEINIT_ID = 66,
  PRNG_ID = 67,
  KEY_EXPORT_ID = 68,
  GET_ALGO_ID = 69,
  ECC_DP_IMPORT_ID = 70,
  GET_LOG_ID = 71,
  SECURE_MS_ID = 72,
  MAX_CMD,
};

// A request starts with the command id; a response with the id, the status and the result.
constexpr size_t kRequestHeaderSize = 4;
constexpr size_t kResponseHeaderSize = 12;

enum class Status : int32_t {
  kOk = 0,
  kFailed = -1,
  kNoCommandId = -6,
  kTooShort = -7,
  kWrongHandler = -9,
  kNoMemory = -10,
  // SECURE_MS_ID alone answers with these.
  kProgramFailed = 0,
  kProgramDone = 1,
};

enum class Result : int32_t {
  kOk = 1,
  kFailed = 0,
  kBadArgument = -1,
  // The import of an AES or DES key can also answer with these.
  kNoCipher = -2,
  kNoMemory = -5,
};

enum class TzCryptoAlg : uint32_t {
  kNone = 0,  // also a digest context that is not set up yet
  kMd2 = 1,
  kMd4 = 2,
  kMd5 = 3,
  kSha1 = 4,
  kSha224 = 5,
  kSha256 = 6,
  kSha384 = 7,
  kSha512 = 8,
  kHmac = 9,
  kCmac = 10,
  kRsa = 11,
  kEcc = 12,
  kAes = 13,
  kDes = 14,
};

// Ids count from 1.
using ContextId = uint32_t;

}  // namespace trezlet
