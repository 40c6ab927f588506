#include "rsa_key.h"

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

}  // namespace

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
  return in.ok() && number.count <= kRecordDigits;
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
