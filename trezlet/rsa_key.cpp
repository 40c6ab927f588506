#include "rsa_key.h"

#include <mbedtls/bignum.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa_internal.h>

namespace trezlet {
namespace {

constexpr BigInt* RsaKey::*kNumbers[kRsaNumbers] = {
    &RsaKey::e, &RsaKey::d,         &RsaKey::n,  &RsaKey::p,
    &RsaKey::q, &RsaKey::q_inverse, &RsaKey::dp, &RsaKey::dq,
};

constexpr size_t kDigitSize = sizeof(uint32_t);
constexpr uint32_t kRecordDigits = (kRecordDigitBytes + kDigitSize - 1) / kDigitSize;

// Imported numbers count as at least this long, and exported records show it.
constexpr uint32_t kImportedDigits = 32;

// The record cuts its last digit short.
constexpr size_t recorded_size(size_t digit) {
  return std::min(kDigitSize, kRecordDigitBytes - digit * kDigitSize);
}

class Number {
 public:
  Number() { mbedtls_mpi_init(&value_); }
  ~Number() { mbedtls_mpi_free(&value_); }
  Number(const Number&) = delete;
  Number& operator=(const Number&) = delete;

  mbedtls_mpi* get() { return &value_; }
  bool is_zero() const { return mbedtls_mpi_cmp_int(&value_, 0) == 0; }

  // A negative number, or one that claims more digits than it has, is no number of a key.
  bool load(const BigInt* number) {
    if (!number) return true;
    if (number->sign != 0 || number->count > number->digits.size()) return false;
    std::array<uint8_t, sizeof number->digits> bytes;
    Writer out(bytes);
    for (size_t i = 0; i < number->count; ++i) out.put_u32(number->digits[i]);
    const bool read =
        mbedtls_mpi_read_binary_le(&value_, bytes.data(), number->count * kDigitSize) == 0;
    mbedtls_platform_zeroize(bytes.data(), bytes.size());
    return read;
  }

 private:
  mbedtls_mpi value_;
};

}  // namespace

bool is_key_pair(const RsaKey& key) {
  Number e, d, n, p, q, q_inverse, dp, dq;
  const bool loaded = e.load(key.e) && d.load(key.d) && n.load(key.n) && p.load(key.p) &&
                      q.load(key.q) && q_inverse.load(key.q_inverse) && dp.load(key.dp) &&
                      dq.load(key.dq);
  if (!loaded || e.is_zero() || d.is_zero() || n.is_zero()) return false;
  if (p.is_zero() != q.is_zero()) return false;
  if (p.is_zero() && mbedtls_rsa_deduce_primes(n.get(), e.get(), d.get(), p.get(), q.get()) != 0) {
    return false;
  }
  if (mbedtls_rsa_validate_params(n.get(), p.get(), q.get(), d.get(), e.get(), nullptr, nullptr) !=
      0) {
    return false;
  }
  // Each CRT value that the key brings must be the one of its primes.
  return mbedtls_rsa_validate_crt(p.get(), q.get(), d.get(), dp.is_zero() ? nullptr : dp.get(),
                                  dq.is_zero() ? nullptr : dq.get(),
                                  q_inverse.is_zero() ? nullptr : q_inverse.get()) == 0;
}

std::unique_ptr<OwnedRsaKey> OwnedRsaKey::create(RsaKeyType type) {
  auto key = make<OwnedRsaKey>();
  if (!key) return nullptr;
  key->type = type;
  for (const auto number : kNumbers) {
    if (qsee_util_init_s_bigint(&(*key.*number)) != kSuccess) return nullptr;
  }
  return key;
}

OwnedRsaKey::~OwnedRsaKey() {
  for (const auto number : kNumbers) qsee_util_free_s_bigint(this->*number);
}

bool write_number(Writer& out, const BigInt& number) {
  if (qsee_util_count_bytes(&number) > kRecordDigitBytes) return false;
  for (size_t i = 0; i < kRecordDigits; ++i) store_le(out.take(recorded_size(i)), number.digits[i]);
  out.put_u32(number.count);
  out.put_u32(number.sign);
  return out.ok();
}

bool read_number(Reader& in, BigInt& number) {
  for (size_t i = 0; i < kRecordDigits; ++i) number.digits[i] = load_le(in.take(recorded_size(i)));
  number.count = in.u32();
  number.sign = in.u32();
  if (!in.ok() || number.count > kRecordDigits) return false;
  // Digits past the count are no part of the number, and must not come back out with it.
  std::fill(number.digits.begin() + number.count, number.digits.end(), 0);
  return true;
}

bool write_key(MutableBytes record, const RsaKey& key) {
  Writer out(record);
  out.put_u32(static_cast<uint32_t>(key.type));
  out.put_u32(key.length);
  for (const auto number : kNumbers) {
    const uint32_t size = qsee_util_count_bytes(key.*number);
    out.put_u32(size);
    if (size != 0 && !write_number(out, *(key.*number))) return false;
  }
  return out.ok();
}

bool read_key(Bytes record, RsaKey& key) {
  Reader in(record);
  key.type = RsaKeyType{in.u32()};
  key.length = in.u32();
  if (key.length > kRecordDigits * kDigitSize) return false;
  for (const auto number : kNumbers) {
    const uint32_t size = in.u32();
    if (size > kRecordDigitBytes) return false;
    if (size == 0) continue;
    if (in.rest().size() < kBigIntRecordSize) break;
    if (!read_number(in, *(key.*number))) return false;
  }
  return true;
}

bool parse_number(Bytes hexadecimal, BigInt& number) {
  const auto text = HeapBytes::terminated(hexadecimal);
  if (!text || qsee_BIGINT_read_radix(&number, text.text(), 16) != kSuccess) return false;
  number.count = std::max(number.count, kImportedDigits);
  return true;
}

}  // namespace trezlet
