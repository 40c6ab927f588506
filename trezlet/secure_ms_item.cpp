// The operations on stored items. An item is a signature, a header, and data padded to whole
// blocks; the main context's key signs it and, if its header says so, encrypts the data.
#include "context.h"
#include "kvax_cmac.h"
#include "kvax_ecc.h"
#include "kvax_hmac.h"
#include "kvax_md.h"
#include "kvax_sym.h"
#include "secure_ms_ops.h"

namespace trezlet::secure_ms {
namespace {

constexpr size_t kSignatureSize = 32;
constexpr size_t kItemIdSize = 4;
constexpr size_t kHeaderSize = 8;

struct SecureMsItem {
  bool encrypted() const { return flags & kFlagEncrypted; }
  size_t image_size() const { return kSignatureSize + kHeaderSize + padded_size(size); }
  MutableBytes data() const { return body.first(size); }

  Bytes header;
  uint16_t flags;
  uint16_t size;
  MutableBytes body;  // whatever follows the header
};

std::optional<SecureMsItem> parse_header(MutableBytes bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  Reader in(bytes.subspan(kItemIdSize));
  return SecureMsItem{bytes.first(kHeaderSize), in.u16(), in.u16(), bytes.subspan(kHeaderSize)};
}

std::optional<SecureMsItem> parse_item(MutableBytes image) {
  if (image.size() < kSignatureSize) return std::nullopt;
  const auto item = parse_header(image.subspan(kSignatureSize));
  return item && item->size <= item->body.size() ? item : std::nullopt;
}

// With a zero IV.
bool cipher_in_place(const SecureMsCtx& work, CipherDirection direction, MutableBytes bytes) {
  std::array<uint8_t, kAesBlockSize> iv{};
  return kvax_crypto_aes_cbc_encdec(work.main, direction, bytes, bytes, iv) == Result::kOk;
}

bool decrypt(const SecureMsCtx& work, const SecureMsItem& item) {
  if (!item.encrypted()) return true;
  const auto blocks = slice(item.body, 0, padded_size(item.size));
  return blocks && cipher_in_place(work, CipherDirection::kDecrypt, *blocks);
}

bool sign(const SecureMsCtx& work, Bytes bytes, MutableBytes signature) {
  return kvax_crypto_md(TzCryptoAlg::kSha256, bytes, signature) == Result::kOk &&
         cipher_in_place(work, CipherDirection::kEncrypt, signature);
}

// Builds the item in the output area, which has room for it. A failure leaves no clear data there.
Code seal(const SecureMsCtx& work, const SecureMsItem& item, Bytes data, Code signing_failed) {
  const MutableBytes image = work.output.first(item.image_size());
  const MutableBytes signed_part = image.subspan(kSignatureSize);
  const MutableBytes body = signed_part.subspan(kHeaderSize);
  wipe(image);
  copy_bytes(item.header, signed_part);
  copy_bytes(data, body);

  Code code = Code::kOk;
  if (item.encrypted() && !cipher_in_place(work, CipherDirection::kEncrypt, body)) {
    code = Code::kCryptoFailed;
  } else if (!sign(work, signed_part, image.first(kSignatureSize))) {
    code = signing_failed;
  }
  if (code != Code::kOk) wipe(image);
  return code;
}

Code import_code(Result result) { return result == Result::kOk ? Code::kOk : Code::kImportFailed; }

Code import_symmetric_key(ContextId id, Bytes key) {
  switch (tz_crypto_find_alg_by_id(id)) {
    case TzCryptoAlg::kHmac:
      return import_code(kvax_crypto_hmac_setup(id, TzCryptoAlg::kNone, key));
    case TzCryptoAlg::kCmac:
      return import_code(kvax_crypto_cmac_setup(id, key));
    case TzCryptoAlg::kAes:
      return import_code(kvax_crypto_aes_externalkey_import(id, key));
    case TzCryptoAlg::kDes:
      if (key.empty() || key.size() > 3 * kDesKeySize || key.size() % kDesKeySize != 0) {
        return Code::kImportDesKeySize;
      }
      return import_code(kvax_crypto_des_externalkey_import(id, key));
    default:
      return Code::kMalformed;
  }
}

Code import_public_key(ContextId id, Bytes record) {
  const auto point = parse_point_record(record);
  return point ? import_code(kvax_crypto_ecc_public_key_import(id, *point)) : Code::kImportFailed;
}

Code import_private_key(ContextId id, Bytes key) {
  return import_code(kvax_crypto_ecc_private_key_import(id, key));
}

template <DomainParameter parameter>
Code import_parameter(ContextId id, Bytes value) {
  return import_code(kvax_crypto_ecc_dp_import(id, parameter, value));
}

Code import_base_point(ContextId id, Bytes both) {
  const size_t half = both.size() / 2;
  if (import_parameter<DomainParameter::kX>(id, both.first(half)) != Code::kOk) {
    return Code::kImportBasePointX;
  }
  return import_parameter<DomainParameter::kY>(id, both.subspan(half, half));
}

struct ImportKind {
  Code (*load)(ContextId id, Bytes data);
  std::optional<Code> not_ecc;  // for the kinds that need an ECC context
};

constexpr uint32_t kSymmetricKeyKind = 0;

// By the kind's number.
constexpr ImportKind kImportKinds[] = {
    {import_symmetric_key, std::nullopt},
    {import_public_key, Code::kPublicKeyNotEcc},
    {import_private_key, Code::kPrivateKeyNotEcc},
    {import_parameter<DomainParameter::kP>, Code::kPrimeNotEcc},
    {import_parameter<DomainParameter::kA>, Code::kCoefficientANotEcc},
    {import_parameter<DomainParameter::kB>, Code::kCoefficientBNotEcc},
    {import_base_point, Code::kBasePointNotEcc},
    {import_parameter<DomainParameter::kX>, Code::kBaseXNotEcc},
    {import_parameter<DomainParameter::kY>, Code::kBaseYNotEcc},
    {import_parameter<DomainParameter::kN>, Code::kOrderNotEcc},
    {import_parameter<DomainParameter::kCofactor>, Code::kCofactorNotEcc},
};

}  // namespace

Code get_signature(SecureMsCtx& work, MutableBytes value) {
  if (!work.main) return Code::kSignatureNoContext;
  const auto signature = slice(work.output, 0, kSignatureSize);
  if (!signature) return Code::kMalformed;
  return sign(work, value, *signature) ? Code::kOk : Code::kCryptoFailed;
}

Code encrypt_and_sign(SecureMsCtx& work, MutableBytes value) {
  if (!work.main) return Code::kSealNoContext;
  const auto item = parse_item(value);
  if (!item) return Code::kMalformed;
  if (work.output.size() < item->image_size()) return Code::kSealNoRoom;
  return seal(work, *item, item->data(), Code::kCryptoFailed);
}

Code bfr_add_item(SecureMsCtx& work, MutableBytes value) {
  const auto item = parse_item(value);
  if (!item) return Code::kMalformed;
  const auto to = work.out.range(item->size);
  if (!to) return Code::kAddItemRange;
  if (const Code code = may_fill(work.out); code != Code::kOk) return code;
  if (!decrypt(work, *item)) return Code::kCryptoFailed;
  copy_bytes(item->data(), *to);
  if (item->flags & kFlagKeyMaterial) work.out.slot->key_material = true;
  return Code::kOk;
}

Code bfr_write(SecureMsCtx& work, MutableBytes value) {
  const auto item = parse_header(value);
  if (!item || !work.main || work.output.size() < item->image_size()) return Code::kMalformed;
  const auto from = work.in.range(item->size);
  if (!from) return Code::kMalformed;
  if (const Code refused = may_store(work.in, from->size(), item->flags); refused != Code::kOk) {
    return refused;
  }
  const Code code = seal(work, *item, *from, Code::kWriteSignature);
  if (code == Code::kOk) wipe(*from);
  return code;
}

Code crypto_import(SecureMsCtx& work, MutableBytes value) {
  if (work.aux.empty()) return Code::kImportNoItem;
  if (!work.main) return Code::kImportNoMainContext;
  if (!work.secondary) return Code::kImportNoContext;
  if (value.size() != kWordSize) return Code::kImportLength;
  const auto item = parse_item(work.aux);
  if (!item) return Code::kMalformed;
  if (!decrypt(work, *item)) return Code::kImportDecryption;

  const uint32_t number = load_le(value);
  if (number >= std::size(kImportKinds)) return Code::kImportKind;
  const ImportKind& kind = kImportKinds[number];
  if (kind.not_ecc && tz_crypto_find_alg_by_id(work.secondary) != TzCryptoAlg::kEcc) {
    return *kind.not_ecc;
  }
  // Key material goes only where its bytes are a symmetric key, which takes any bytes of a length
  // that fits. As a point, a curve's number or an ECC private key on a caller's curve, whether the
  // import succeeds, and what the context then gives, would tell of the bytes.
  const bool key_material = item->flags & kFlagKeyMaterial;
  if (key_material && number != kSymmetricKeyKind) return Code::kKeyMaterial;
  const Code code = kind.load(work.secondary, item->data());
  TzCryptoCtx* keyed = code == Code::kOk ? tz_crypto_find_ctx_by_id(work.secondary) : nullptr;
  if (keyed && key_material) keyed->from_key_material = true;
  return code;
}

}  // namespace trezlet::secure_ms
