// An RSA key as the platform takes it, and the forms in which its numbers travel.
#pragma once

#include "bytes.h"
#include "platform/secure/rsa.h"

namespace trezlet {

// A number's record: its lowest 129 bytes, least significant first, then its count of 32-bit digits
// and its sign.
constexpr size_t kRecordDigitBytes = 129;
constexpr size_t kBigIntRecordSize = kRecordDigitBytes + 2 * sizeof(uint32_t);
static_assert(kBigIntRecordSize == 137);

// A key's record: type, length, and for each number its byte count and, unless that is 0, its
// record.
constexpr size_t kRsaNumbers = 8;
constexpr size_t kRsaKeyRecordSize =
    2 * sizeof(uint32_t) + kRsaNumbers * (sizeof(uint32_t) + kBigIntRecordSize);
static_assert(kRsaKeyRecordSize == 1136);

// Owns its numbers.
struct OwnedRsaKey : RsaKey, HeapObject {
  // All numbers are zero. Null when memory is short.
  static std::unique_ptr<OwnedRsaKey> create(RsaKeyType type);
  ~OwnedRsaKey();
};

// Writing fails for a number that is longer than a record; reading, for a count that claims so.
bool write_number(Writer& out, const BigInt& number);
bool read_number(Reader& in, BigInt& number);
bool write_key(MutableBytes record, const RsaKey& key);
// Numbers that lie beyond the end of a short record stay absent.
bool read_key(Bytes record, RsaKey& key);

bool parse_number(Bytes hexadecimal, BigInt& number);

// Whether the key is a whole one whose numbers agree: a modulus that its primes make, exponents
// that undo each other, and CRT values, where given, of those primes. A key without its primes
// must let them be found from n, e and d. A key without a private exponent is no pair.
bool is_key_pair(const RsaKey& key);

}  // namespace trezlet
