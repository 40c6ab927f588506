// The interpreter's working record, its codes, and the operations that deal with stored items.
#pragma once

#include "bytes.h"
#include "protocol.h"

namespace trezlet::secure_ms {

// How an operation ended. The firmware hands these numbers on to customer programs.
enum class Code : uint32_t {
  kOk = 0,
  kKeyMaterial = 2,
  kNothingRan = 5,
  kMalformed = 5,  // any refusal that has no number of its own
  kNoRoom = 6,
  kCryptoFailed = 10,

  // The rest each name one check.
  kSlotIndexLength = 340,
  kSlotIndex = 345,
  kSlotUnused = 350,
  kInOffsetLength = 411,
  kOutOffsetLength = 436,
  kSignatureNoContext = 464,
  kSealNoContext = 500,
  kSealNoRoom = 506,
  kAllocLength = 557,
  kAddDataRange = 612,
  kAddKeyNoSlot = 642,
  kAddItemRange = 678,
  kDigestInput = 724,
  kDigestOutput = 730,
  kDigestLength = 736,
  kDigestEchoesInput = 750,
  kFinalNoContext = 802,
  kFinalAlgorithm = 818,
  kFinalOutput = 826,
  kCipherNoContext = 874,
  kCipherInput = 880,
  kCipherOutput = 886,
  kCipherLength = 892,
  kCipherAlgorithm = 932,
  kXorInput = 973,
  kXorOutput = 979,
  kXorLength = 985,
  kRotateNoSlot = 1025,
  kRotateLength = 1031,
  kWriteSignature = 1121,
  kReadLength = 1148,
  kReadIndex = 1154,
  kReadUnused = 1160,
  kFreeLength = 1196,
  kFreeIndex = 1202,
  kFreeUnused = 1208,
  kImportNoItem = 1251,
  kImportNoMainContext = 1265,
  kImportNoContext = 1271,
  kImportLength = 1278,
  kImportDecryption = 1299,
  kImportDesKeySize = 1350,
  kPublicKeyNotEcc = 1366,
  kPrivateKeyNotEcc = 1382,
  kPrimeNotEcc = 1398,
  kCoefficientANotEcc = 1414,
  kCoefficientBNotEcc = 1430,
  kBasePointNotEcc = 1444,
  kImportBasePointX = 1452,
  kBaseXNotEcc = 1473,
  kBaseYNotEcc = 1489,
  kOrderNotEcc = 1505,
  kCofactorNotEcc = 1521,
  kImportKind = 1528,
  kImportFailed = 1537,
  kUnknownTag = 1643,
  kEmptyElement = 1649,
};

constexpr Code crypto_code(Result result) {
  return result == Result::kOk ? Code::kOk : Code::kCryptoFailed;
}

constexpr size_t kWordSize = sizeof(uint32_t);

// Flags of a stored item.
constexpr uint16_t kFlagKeyMaterial = 0x04;
constexpr uint16_t kFlagEncrypted = 0x20;

struct Slot {
  HeapBytes data;  // none while the slot is free
  bool key_material = false;
};

// The input or the output of the operations that follow.
struct Place {
  // The slot's bytes: none if no slot was chosen, or it has been freed since.
  std::optional<MutableBytes> whole() const {
    if (!slot || !slot->data) return std::nullopt;
    return slot->data.bytes();
  }

  std::optional<MutableBytes> range(size_t size) const {
    const auto bytes = whole();
    return bytes ? slice(*bytes, offset, size) : std::nullopt;
  }

  std::optional<MutableBytes> rest() const {
    const auto bytes = whole();
    return bytes ? slice(*bytes, offset, bytes->size() - offset) : std::nullopt;
  }

  Slot* slot = nullptr;
  uint32_t offset = 0;
};

// Key material never leaves the slots in the clear. A slot that holds some cannot be read or
// searched, and whatever is made from it holds key material too. So that no part of a key can be
// cut out and guessed on its own, a marked slot takes part in an operation only whole, and takes
// in nothing more but an XOR of unmarked bytes, nor is it turned. Each returns kOk, or kKeyMaterial
// to refuse.
Code may_read(const Place& from);
// For an operation that puts new bytes into `to`.
Code may_fill(const Place& to);
// For one that makes `size` bytes of `from` into `to`, which it marks when `from` is marked.
Code may_derive(const Place& from, size_t size, const Place& to);
// For the XOR of `size` bytes of `from` into `to`.
Code may_combine(const Place& from, size_t size, const Place& to);
// For a write of `size` bytes of `from` into an item that has these flags.
Code may_store(const Place& from, size_t size, uint16_t item_flags);

// Fresh for every program. Contexts go by id, 0 for none, since an import can release one.
struct SecureMsCtx {
  MutableBytes output;
  ContextId main = 0;
  ContextId secondary = 0;
  Place in;
  Place out;
  MutableBytes aux;
  uint32_t data_length = 0;
};

// Each operation takes its element's value, which is never empty.
Code get_signature(SecureMsCtx& work, MutableBytes value);
Code encrypt_and_sign(SecureMsCtx& work, MutableBytes value);
Code bfr_add_item(SecureMsCtx& work, MutableBytes value);
Code bfr_write(SecureMsCtx& work, MutableBytes value);
Code crypto_import(SecureMsCtx& work, MutableBytes value);

}  // namespace trezlet::secure_ms
