#include "platform/secure/rsa.h"

#include <mbedtls/rsa.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <optional>

#include "number.h"

namespace platform::secure {
namespace {

constexpr uint32_t kSmallestKey = 16;
constexpr uint32_t kLargestKey = 512;

void init_context(mbedtls_rsa_context* context) {
  mbedtls_rsa_init(context, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
}
using Context = Scoped<mbedtls_rsa_context, init_context, mbedtls_rsa_free>;

// A number as long as the modulus, for operations without padding.
struct Block : std::array<uint8_t, sizeof(BigInt::digits)> {
  ~Block() { wipe(*this); }
};

std::span<const uint32_t> digits_of(const BigInt& number) {
  return std::span(number.digits).first(std::min<size_t>(number.count, number.digits.size()));
}

void count_digits(BigInt& number) {
  number.count = static_cast<uint32_t>(number.digits.size());
  while (number.count > 0 && number.digits[number.count - 1] == 0) --number.count;
}

bool load(mbedtls_mpi* out, const BigInt* number) {
  return number->sign == 0 && number->count <= number->digits.size() &&
         read_digits(out, digits_of(*number));
}

bool store(const mbedtls_mpi* number, BigInt* out) {
  if (!write_digits(number, out->digits)) return false;
  out->sign = 0;
  count_digits(*out);
  return true;
}

int mode_of(const RsaKey& key) {
  return key.type == RsaKeyType::kPublic ? MBEDTLS_RSA_PUBLIC : MBEDTLS_RSA_PRIVATE;
}

// A prime that is zero is absent; mbedTLS then finds both from n, e and d.
bool load_prime(Mpi& out, const BigInt* number, const mbedtls_mpi*& given) {
  given = nullptr;
  if (!load(out, number)) return false;
  if (mbedtls_mpi_cmp_int(out, 0) != 0) given = out;
  return true;
}

bool load(Context& rsa, const RsaKey& key, int mode) {
  Mpi n, e, d, p, q;
  const mbedtls_mpi *prime_p = nullptr, *prime_q = nullptr;
  if (!load(n, key.n) || !load(e, key.e)) return false;
  if (mode == MBEDTLS_RSA_PRIVATE &&
      !(load(d, key.d) && load_prime(p, key.p, prime_p) && load_prime(q, key.q, prime_q))) {
    return false;
  }
  return mbedtls_rsa_import(rsa, n, prime_p, prime_q, d, e) == 0 &&
         mbedtls_rsa_complete(rsa) == 0 && mbedtls_rsa_check_pubkey(rsa) == 0;
}

std::optional<mbedtls_md_type_t> hash_type(HashIndex index) {
  switch (index) {
    case HashIndex::kNone:
      return MBEDTLS_MD_NONE;
    case HashIndex::kSha1:
      return MBEDTLS_MD_SHA1;
    case HashIndex::kSha256:
      return MBEDTLS_MD_SHA256;
    case HashIndex::kSha384:
      return MBEDTLS_MD_SHA384;
    case HashIndex::kSha512:
      return MBEDTLS_MD_SHA512;
    default:
      return std::nullopt;
  }
}

// The hash's type, provided that the hash is as long as that type says.
std::optional<mbedtls_md_type_t> checked_hash_type(HashIndex index, Bytes hash) {
  const auto type = hash_type(index);
  if (!type || hash.empty()) return std::nullopt;
  if (*type == MBEDTLS_MD_NONE) return type;
  return hash.size() == mbedtls_md_get_size(mbedtls_md_info_from_type(*type)) ? type : std::nullopt;
}

// Chooses the hash that OAEP and PSS mask with.
bool set_mask_hash(Context& rsa, const RsaPaddingInfo* info,
                   mbedtls_md_type_t preferred = MBEDTLS_MD_NONE) {
  const auto type = preferred == MBEDTLS_MD_NONE && info ? hash_type(info->hash) : preferred;
  if (!type || *type == MBEDTLS_MD_NONE) return false;
  mbedtls_rsa_set_padding(rsa, MBEDTLS_RSA_PKCS_V21, *type);
  return true;
}

bool set_signature_padding(Context& rsa, RsaPadding padding, const RsaPaddingInfo* info,
                           mbedtls_md_type_t hash) {
  if (padding == RsaPadding::kPkcs1Signature) return true;
  return (padding == RsaPadding::kPss || padding == RsaPadding::kPssAnySalt) &&
         set_mask_hash(rsa, info, hash);
}

bool widen(Bytes in, size_t size, Block& block) {
  if (in.size() > size) return false;
  block.fill(0);
  std::copy(in.begin(), in.end(), block.begin() + (size - in.size()));
  return true;
}

int run_raw(Context& rsa, int mode, Bytes in, MutableBytes out) {
  Block block;
  if (!widen(in, rsa->len, block) || out.size() < rsa->len) return kRefused;
  return mode == MBEDTLS_RSA_PUBLIC
             ? mbedtls_rsa_public(rsa, block.data(), out.data())
             : mbedtls_rsa_private(rsa, random_bytes, nullptr, block.data(), out.data());
}

// The salt that signing uses: as long as the mask hash, unless the modulus leaves less room.
int signing_salt_size(Context& rsa) {
  const size_t hash =
      mbedtls_md_get_size(mbedtls_md_info_from_type(static_cast<mbedtls_md_type_t>(rsa->hash_id)));
  const size_t room = rsa->len >= hash + 2 ? rsa->len - hash - 2 : 0;
  return static_cast<int>(std::min(hash, room));
}

int verify_pss(Context& rsa, RsaPadding padding, mbedtls_md_type_t type, Bytes hash,
               Bytes signature) {
  const int salt = padding == RsaPadding::kPss ? signing_salt_size(rsa) : MBEDTLS_RSA_SALT_LEN_ANY;
  return mbedtls_rsa_rsassa_pss_verify_ext(
      rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, type, static_cast<unsigned>(hash.size()),
      hash.data(), static_cast<mbedtls_md_type_t>(rsa->hash_id), salt, signature.data());
}

int verify_raw(Context& rsa, Bytes hash, Bytes signature) {
  Block expected, found;
  return status_of(widen(hash, rsa->len, expected) &&
                   run_raw(rsa, MBEDTLS_RSA_PUBLIC, signature, found) == 0 &&
                   std::equal(found.begin(), found.begin() + rsa->len, expected.begin()));
}

std::optional<int> usable_exponent(Bytes bytes) {
  uint64_t exponent = 0;
  for (const uint8_t byte : bytes) {
    exponent = exponent << 8 | byte;
    if (exponent > INT_MAX) return std::nullopt;
  }
  // No pair of primes suits an even exponent, and the search for one would never end.
  if (exponent < 3 || exponent % 2 == 0) return std::nullopt;
  return static_cast<int>(exponent);
}

}  // namespace

int qsee_util_init_s_bigint(BigInt** out) {
  *out = allocate<BigInt>();
  return status_of(*out != nullptr);
}

void qsee_util_free_s_bigint(BigInt* number) { qsee_free(number); }

int qsee_BIGINT_read_radix(BigInt* number, const char* text, uint32_t radix) {
  if (radix != 16 || !parse_hex(text, number->digits)) return kRefused;
  number->sign = 0;
  count_digits(*number);
  return kSuccess;
}

uint32_t qsee_util_count_bytes(const BigInt* number) {
  const auto digits = digits_of(*number);
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != 0) return static_cast<uint32_t>(4 * i + (std::bit_width(digits[i]) + 7) / 8);
  }
  return 0;
}

int qsee_rsa_key_gen(RsaKey* key, uint32_t size, Bytes exponent) {
  const auto e = usable_exponent(exponent);
  if (!e || size < kSmallestKey || size > kLargestKey) return kRefused;
  Context rsa;
  if (const int error = mbedtls_rsa_gen_key(rsa, random_bytes, nullptr, size * 8, *e)) return error;
  key->length = size;
  return status_of(store(&rsa->E, key->e) && store(&rsa->D, key->d) && store(&rsa->N, key->n) &&
                   store(&rsa->P, key->p) && store(&rsa->Q, key->q) &&
                   store(&rsa->QP, key->q_inverse) && store(&rsa->DP, key->dp) &&
                   store(&rsa->DQ, key->dq));
}

int qsee_rsa_encrypt(const RsaKey& key, RsaPadding padding, const RsaPaddingInfo* info, Bytes in,
                     MutableBytes out) {
  const int mode = mode_of(key);
  Context rsa;
  if (!load(rsa, key, mode) || out.size() < rsa->len) return kRefused;
  switch (padding) {
    case RsaPadding::kPkcs1Encryption:
      return mbedtls_rsa_rsaes_pkcs1_v15_encrypt(rsa, random_bytes, nullptr, mode, in.size(),
                                                 in.data(), out.data());
    case RsaPadding::kOaep:
      if (!set_mask_hash(rsa, info)) return kRefused;
      return mbedtls_rsa_rsaes_oaep_encrypt(rsa, random_bytes, nullptr, mode, info->label.data(),
                                            info->label.size(), in.size(), in.data(), out.data());
    case RsaPadding::kNone:
      return run_raw(rsa, mode, in, out);
    default:
      return kRefused;
  }
}

int qsee_rsa_decrypt(const RsaKey& key, RsaPadding padding, const RsaPaddingInfo* info, Bytes in,
                     MutableBytes out, uint32_t* out_size) {
  const int mode = mode_of(key);
  Context rsa;
  if (!load(rsa, key, mode) || in.size() != rsa->len) return kRefused;

  // A failed decryption may leave part of the message behind, so it does not write to `out`.
  Block message;
  size_t size = rsa->len;
  int status = kRefused;
  if (padding == RsaPadding::kPkcs1Encryption) {
    status = mbedtls_rsa_rsaes_pkcs1_v15_decrypt(rsa, random_bytes, nullptr, mode, &size, in.data(),
                                                 message.data(), message.size());
  } else if (padding == RsaPadding::kOaep && set_mask_hash(rsa, info)) {
    status = mbedtls_rsa_rsaes_oaep_decrypt(rsa, random_bytes, nullptr, mode, info->label.data(),
                                            info->label.size(), &size, in.data(), message.data(),
                                            message.size());
  } else if (padding == RsaPadding::kNone) {
    status = run_raw(rsa, mode, in, message);
  }
  if (status != 0) return status;
  if (size > out.size()) return kRefused;
  std::copy_n(message.begin(), size, out.begin());
  *out_size = static_cast<uint32_t>(size);
  return kSuccess;
}

int qsee_rsa_sign_hash(const RsaKey& key, RsaPadding padding, const RsaPaddingInfo* info,
                       HashIndex index, Bytes hash, MutableBytes signature) {
  const int mode = mode_of(key);
  const auto type = checked_hash_type(index, hash);
  Context rsa;
  if (!type || mode != MBEDTLS_RSA_PRIVATE || !load(rsa, key, mode) ||
      signature.size() < rsa->len) {
    return kRefused;
  }
  if (padding == RsaPadding::kNone) return run_raw(rsa, mode, hash, signature);
  if (!set_signature_padding(rsa, padding, info, *type)) return kRefused;
  return mbedtls_rsa_pkcs1_sign(rsa, random_bytes, nullptr, mode, *type,
                                static_cast<unsigned>(hash.size()), hash.data(), signature.data());
}

int qsee_rsa_verify_signature(const RsaKey& key, RsaPadding padding, const RsaPaddingInfo* info,
                              HashIndex index, Bytes hash, Bytes signature) {
  const auto type = checked_hash_type(index, hash);
  Context rsa;
  if (!type || !load(rsa, key, MBEDTLS_RSA_PUBLIC) || signature.size() != rsa->len) return kRefused;
  if (padding == RsaPadding::kNone) return verify_raw(rsa, hash, signature);
  if (!set_signature_padding(rsa, padding, info, *type)) return kRefused;
  if (padding != RsaPadding::kPkcs1Signature)
    return verify_pss(rsa, padding, *type, hash, signature);
  return mbedtls_rsa_pkcs1_verify(rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, *type,
                                  static_cast<unsigned>(hash.size()), hash.data(),
                                  signature.data());
}

}  // namespace platform::secure
