// The common library's big integers and RSA service.
#pragma once

#include <array>

#include "platform/secure/runtime.h"

#pragma GCC visibility push(default)
namespace platform::secure {

struct BigInt {
  std::array<uint32_t, 129> digits;  // least significant first
  uint32_t count;                    // digits in use
  uint32_t sign;                     // 0: not negative
};

// A new number is zero.
int qsee_util_init_s_bigint(BigInt** out);
void qsee_util_free_s_bigint(BigInt* number);
// Only radix 16 is served. An empty text is zero.
int qsee_BIGINT_read_radix(BigInt* number, const char* text, uint32_t radix);
// Bytes up to the most significant one that is not zero.
uint32_t qsee_util_count_bytes(const BigInt* number);

// An operation uses the public exponent of a kPublic key and the private exponent of any other.
enum class RsaKeyType : uint32_t {
  kPublic = 0,
  kPrivate = 1,
  kKeyPair = 3,
  kKeyPairWithCrt = 4,
};

// A number that is zero is absent. Private operations derive the CRT values, and if need be the
// primes, themselves.
struct RsaKey {
  RsaKeyType type;
  uint32_t length;  // of the modulus, in bytes
  BigInt* e;
  BigInt* d;
  BigInt* n;
  BigInt* p;
  BigInt* q;
  BigInt* q_inverse;
  BigInt* dp;
  BigInt* dq;
};

// Both kinds of PSS sign with a salt as long as the mask hash (shorter when the modulus leaves no
// room for that). kPss verifies only a salt of that length; kPssAnySalt takes the salt's length
// from the signature, as long as the rest of the encoding is sound.
enum class RsaPadding : uint32_t {
  kPkcs1Signature = 1,
  kPkcs1Encryption = 2,
  kOaep = 3,
  kPss = 4,
  kNone = 5,
  kPssAnySalt = 6,
  kInvalid = 0x7FFFFFFF,
};

enum class HashIndex : uint32_t {
  kNone = 1,
  kSha1 = 2,
  kSha256 = 3,
  kSha384 = 5,
  kSha512 = 6,
  kInvalid = 0x7FFFFFFF,
};

// Needed by OAEP, and by PSS when the signed hash names no algorithm.
struct RsaPaddingInfo {
  HashIndex hash;
  Bytes label;
};

// `size` is in bytes, 16 to 512. The exponent is big-endian, odd, and from 3 to 2^31 - 1.
int qsee_rsa_key_gen(RsaKey* key, uint32_t size, Bytes exponent);

// Ciphertexts and signatures are as long as the modulus.
int qsee_rsa_encrypt(const RsaKey& key, RsaPadding padding, const RsaPaddingInfo* info, Bytes in,
                     MutableBytes out);
int qsee_rsa_decrypt(const RsaKey& key, RsaPadding padding, const RsaPaddingInfo* info, Bytes in,
                     MutableBytes out, uint32_t* out_size);
int qsee_rsa_sign_hash(const RsaKey& key, RsaPadding padding, const RsaPaddingInfo* info,
                       HashIndex index, Bytes hash, MutableBytes signature);
int qsee_rsa_verify_signature(const RsaKey& key, RsaPadding padding, const RsaPaddingInfo* info,
                              HashIndex index, Bytes hash, Bytes signature);

}  // namespace platform::secure
#pragma GCC visibility pop
