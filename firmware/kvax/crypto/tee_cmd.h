// Command 72 carries a small program for the secure application's buffer slots. Its block holds
// the request and, at the next multiple of 32, the response; callers see only the payload.
//
//   SecureMsProgram program(&storage_ctx, nullptr, kSignatureSize);
//   program.add(SecureMsTag::kGetSignature, image.subspan(kSignatureSize));
//   const int8_t status = program.send(signature, &error);
#pragma once

#include <array>
#include <cstdint>

#include "kvax/crypto.h"
#include "util/bytes.h"

namespace kvax::crypto {

// 32-byte aligned blocks of the kvax pool. Null when memory is short; a null free is ignored.
void* kvax_tee_aligned_alloc(size_t size);
void kvax_tee_aligned_free(void* block);

// The address of the request payload of a new block, or null when memory is short.
uint8_t* kvax_tee_cmd_alloc(uint32_t command, uint32_t payload_length, uint32_t capacity);
// Sends the block and frees it. The status byte: 1 success, 0 transport failure or no block.
// `copy` receives the response payload; `error` the secure application's error word (-1 after a
// transport failure).
int8_t tee_send(uint8_t* payload, uint8_t* copy, int32_t* error);

enum class SecureMsTag : uint16_t {
  kRetrieveMainCtx = 0,
  kRetrieveSecondaryCtx = 1,
  kAuxData = 2,
  kDataLength = 3,
  kInBfr = 4,
  kOutBfr = 5,
  kInOffset = 6,
  kOutOffset = 7,
  kGetSignature = 8,
  kEncryptAndSign = 9,
  kBfrAlloc = 10,
  kBfrAddData = 11,
  kBfrAddKey = 12,
  kBfrAddItem = 13,
  kBfrMd = 14,
  kBfrFinal = 15,
  kBfrEncdec = 16,
  kBfrXor = 17,
  kBfrRotate = 18,
  kBfrWrite = 19,
  kBfrRead = 20,
  kBfrFree = 21,
  kCryptoImport = 22,
  kBfrFind = 23,
};

// The elements of one command 72, gathered first so that the block is allocated at its size.
// Values that are views must outlive send().
class SecureMsProgram {
 public:
  static constexpr size_t kMostElements = 12;

  // Either context may be null.
  SecureMsProgram(const KVAX_CRYPTO_CTX* main, const KVAX_CRYPTO_CTX* secondary, size_t capacity);

  SecureMsProgram& add(SecureMsTag tag, util::Bytes value);
  // A number of `width` bytes.
  SecureMsProgram& number(SecureMsTag tag, uint32_t value, size_t width = sizeof(uint32_t));

  // The status byte of tee_send(); 0 when the program did not fit its elements.
  int8_t send(util::MutableBytes answer = {}, int32_t* error = nullptr);

 private:
  struct Element {
    SecureMsTag tag;
    util::Bytes value;
    std::array<uint8_t, sizeof(uint32_t)> number;
    bool is_number;
  };

  std::array<Element, kMostElements> elements_{};
  size_t count_ = 0;
  bool overflowed_ = false;
  size_t capacity_;
};

}  // namespace kvax::crypto
