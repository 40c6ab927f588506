// The one way from the firmware into the secure application: start it once, carry one request
// and one response per command, and copy the application's log into the trace after each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/bytes.h"

namespace kvax::crypto {

// The secure application's command identifiers that the firmware sends.
enum class TzCmd : uint32_t {
  kMdInit = 2,
  kMdUpdate = 3,
  kMdFinal = 4,
  kMd = 5,
  kMdSetup = 6,
  kMdDeinit = 7,
  kHmacInit = 8,
  kHmacSetup = 9,
  kHmacUpdate = 10,
  kHmacFinal = 11,
  kHmac = 12,
  kHmacDeinit = 14,
  kCmacInit = 15,
  kCmacSetup = 16,
  kCmacUpdate = 17,
  kCmacFinal = 18,
  kCmac = 19,
  kCmacReset = 20,
  kCmacDeinit = 21,
  kRsaInit = 22,
  kRsaGenerateKey = 23,
  kRsaEncrypt = 26,
  kRsaDecrypt = 27,
  kRsaSign = 28,
  kRsaVerify = 29,
  kRsaExternalKeyImport = 30,
  kRsaPublicKeyImport = 31,
  kRsaPublicKeyExport = 32,
  kRsaKeyblobExport = 33,
  kRsaKeyblobImport = 34,
  kRsaDeinit = 35,
  kEccInit = 36,
  kEccDpInit = 37,
  kEccKeypairGenerate = 38,
  kEcdhSharedKeyDerive = 39,
  kEcdsaSign = 40,
  kEcdsaVerify = 41,
  kEccPublicKeyImport = 42,
  kEccPrivateKeyImport = 43,
  kEccPublicKeyExport = 45,
  kEccKeyblobImport = 46,
  kEccKeyblobExport = 47,
  kEccDeinit = 48,
  kAesInit = 49,
  kAesGenerateKey = 50,
  kAesCbc = 51,
  kAesEcb = 52,
  kAesExternalKeyImport = 53,
  kAesKeyblobImport = 54,
  kAesKeyblobExport = 55,
  kAesFree = 56,
  kDesInit = 57,
  kDesGenerateKey = 58,
  kDesCbc = 59,
  kDesEcb = 60,
  kDes3TwoKeyImport = 61,
  kDes3ThreeKeyImport = 62,
  kDesExternalKeyImport = 63,
  kDesKeyblobImport = 64,
  kDesKeyblobExport = 65,
  kDesDeinit = 66,
  kPrng = 67,
  kGetAlgo = 69,
  kEccDpImport = 70,
  kGetLog = 71,
  kSecureMs = 72,
};

// Every response begins with the command, the status and the result; outputs follow.
inline constexpr size_t kStatusOffset = 4;
inline constexpr size_t kResultOffset = 8;
inline constexpr size_t kResponseHeader = 12;

// 0, or the platform's error.
int32_t init_crypto_lib();
int32_t deinit_crypto_lib();
// 0 when the command was delivered, else the transport's error. The response is read and written.
int32_t send_cmd_to_tz(const void* request, size_t request_size, void* response,
                       size_t response_size);

// The traces of an exchange that failed: in transport, or as the secure application answered.
void kvax_crypto_log_send_error(int32_t error, const char* name);
void kvax_crypto_log_tz_result(int32_t status, int32_t result, const char* name);

}  // namespace kvax::crypto
