/*
 * Keeps an RSA key in a context and passes it to the platform's RSA calls. Generation and the
 * three imports run through replace_key, which drops the old key first and installs a new one only
 * when it is complete. Encryption, decryption, signing and verification need that key, and write
 * the chosen key type into it just before the platform call. The padding is held beside the key
 * and translated at each use. Verification can also take its key from a blob, in a temporary
 * context that leaves the caller's alone.
 */
#include "kvax_rsa.h"

#include "context.h"
#include "kvax_crypto.h"
#include "log.h"
#include "rsa_key.h"

namespace trezlet {
namespace {

constexpr char kSourceName[] = "kvax_asym";

struct RsaContext : TzCryptoCtx {
  RsaContext() { algorithm = TzCryptoAlg::kRsa; }
  static bool is(TzCryptoAlg algorithm) { return algorithm == TzCryptoAlg::kRsa; }

  uint32_t key_size() const { return key ? qsee_util_count_bytes(key->n) : 0; }

  std::unique_ptr<OwnedRsaKey> key;
  // The blob branch of kvax_crypto_rsa_verify never sets this, and so verifies with PKCS #1 v1.5
  // by this default.
  PaddingType padding = PaddingType::kPkcs1;
  uint32_t value = 0;  // the creator's own
};

RsaPadding kvax_padding_type_convert(PaddingType padding) {
  // Indexed by the value of PaddingType, so the order must follow that enum: kPss is 2 and picks
  // the third entry. A value past the end, such as 5, gives kInvalid.
  constexpr RsaPadding kPaddings[] = {RsaPadding::kPkcs1Encryption, RsaPadding::kOaep,
                                      RsaPadding::kPss, RsaPadding::kPssAnySalt, RsaPadding::kNone};
  const auto index = static_cast<uint32_t>(padding);
  return index < std::size(kPaddings) ? kPaddings[index] : RsaPadding::kInvalid;
}

RsaPadding signature_padding(PaddingType padding) {
  // The platform has two PKCS #1 values; the table holds the one for encryption, so signatures
  // must not look up kPkcs1 there.
  return padding == PaddingType::kPkcs1 ? RsaPadding::kPkcs1Signature
                                        : kvax_padding_type_convert(padding);
}

const RsaPaddingInfo* padding_info(PaddingType padding) {
  // Static because its address is returned. OAEP, PSS and kNone share it, whatever digest a
  // signature covers: signing a SHA-256 hash with PSS passes kSha256 as a separate argument and
  // still gets kSha1 here.
  static constexpr RsaPaddingInfo kSha1WithoutLabel = {HashIndex::kSha1, {}};
  return padding == PaddingType::kPkcs1 ? nullptr : &kSha1WithoutLabel;
}

HashIndex kvax_alg_to_hashidx_convert(TzCryptoAlg algorithm) {
  switch (algorithm) {
    case TzCryptoAlg::kNone:
      return HashIndex::kNone;
    case TzCryptoAlg::kSha1:
      return HashIndex::kSha1;
    case TzCryptoAlg::kSha256:
      return HashIndex::kSha256;
    case TzCryptoAlg::kSha384:
      return HashIndex::kSha384;
    case TzCryptoAlg::kSha512:
      return HashIndex::kSha512;
    default:
      return HashIndex::kInvalid;
  }
}

RsaContext* find_rsa(ContextId id) {
  auto* context = kvax_crypto_retrieve_ctx<RsaContext>(id);
  if (!context) TZ_ERROR("Failed finding CTX id ");
  return context;
}

// The platform picks the exponent by the key's type.
const RsaKey& select(RsaKey& key, KeySelection selection) {
  // Written into the context's own key, even through a const context, so the type stays until the
  // next operation. The kKeyPair of a new key is gone after the first one, and each operation must
  // select anew.
  key.type = selection == KeySelection::kPrivate ? RsaKeyType::kPrivate : RsaKeyType::kPublic;
  return key;
}

// Drops the context's key and gives it the one that `fill` makes, if that succeeds.
template <typename Fill>
Result replace_key(RsaContext* context, RsaKeyType type, Fill fill) {
  if (!context) return Result::kFailed;
  // Dropped first: if anything below fails, the context has no key, and later calls fail instead
  // of using the old one.
  context->key.reset();
  auto key = OwnedRsaKey::create(type);
  if (!key) return TZ_FAILED("Key initialization error");
  // A key that is filled in part is freed on return and never reaches the context.
  if (const Result result = fill(*key); result != Result::kOk) return result;
  // Taken from the modulus, so only after fill has set it: 2048 bits give 256. A zero modulus
  // gives 0 and is refused.
  key->length = qsee_util_count_bytes(key->n);
  if (key->length == 0) return TZ_FAILED("exponent/modulus empty [ %d ]", context->id);
  context->key = std::move(key);
  return Result::kOk;
}

Result generate(RsaKey& key, uint32_t size, uint32_t exponent) {
  // Big-endian, after a zero byte that keeps it positive.
  std::array<uint8_t, 1 + sizeof exponent> bytes;
  store_le(bytes, exponent);
  std::reverse(bytes.begin(), bytes.end());
  const int error = qsee_rsa_key_gen(&key, size, bytes);
  return error ? TZ_FAILED("qsee_rsa_key_gen error: %d", error) : Result::kOk;
}

Result parse_key(RsaKey& key, const RsaKeyTexts& texts) {
  // The chain stops at the first text that fails, which may leave numbers unread; replace_key then
  // throws the key away.
  const bool parsed = parse_number(texts.n, *key.n) && parse_number(texts.p, *key.p) &&
                      parse_number(texts.q, *key.q) && parse_number(texts.e, *key.e) &&
                      parse_number(texts.d, *key.d);
  return parsed ? Result::kOk : TZ_FAILED("qsee_BIGINT_read_radix failed");
}

Result read_public_key(RsaKey& key, Reader modulus, Reader exponent) {
  const bool read = read_number(modulus, *key.n) && read_number(exponent, *key.e);
  return read ? Result::kOk : TZ_FAILED("Invalid modulus or exponent record");
}

Result unwrap_key(RsaKey& key, Bytes blob) {
  const HeapBytes record = unwrap_blob(blob);
  if (!record) return TZ_FAILED("Error decapsulating blob, error: %d", 0);
  // Nothing vouches for a blob, and one can be spliced from pieces of others: its numbers must
  // make one key, or a piece of another key could come back as a public number.
  if (!read_key(record.bytes(), key) || !is_key_pair(key)) {
    return TZ_FAILED("Error deserializing key, error: %d", 0);
  }
  return Result::kOk;
}

Result import_blob(RsaContext* context, Bytes blob) {
  return replace_key(context, RsaKeyType::kKeyPair,
                     [&](RsaKey& key) { return unwrap_key(key, blob); });
}

Result verify(RsaContext& context, TzCryptoAlg algorithm, Bytes hash, Bytes signature) {
  // Tested before the length: without a key key_size() is 0, an empty signature would match it,
  // and the null key would be dereferenced below.
  if (!context.key) return TZ_FAILED("Public key is NULL ");
  // A signature is as long as the key: neither part of one nor one with more after it.
  if (signature.size() != context.key_size()) return Result::kBadArgument;
  const int error = qsee_rsa_verify_signature(
      select(*context.key, KeySelection::kPublic), signature_padding(context.padding),
      padding_info(context.padding), kvax_alg_to_hashidx_convert(algorithm), hash, signature);
  return error ? TZ_FAILED("qsee_rsa_verify_signature failed, error: %d", error) : Result::kOk;
}

}  // namespace

Result kvax_crypto_rsa_init(ContextId& id, PaddingType padding, uint32_t value) {
  auto context = make<RsaContext>();
  if (!context) return TZ_FAILED("Memory allocation failure");
  // Not checked here: a value outside the enum is kept and reaches the platform as kInvalid at
  // each use.
  context->padding = padding;
  context->value = value;
  const Result result = tz_crypto_create_new_kvax_node(std::move(context), id);
  if (result != Result::kOk) {
    TZ_ERROR("tz_crypto_create_new_kvax_node error: %d", static_cast<int>(result));
  }
  return result;
}

Result kvax_crypto_rsa_deinit(ContextId id) {
  const RsaContext* context = find_rsa(id);
  return context ? tz_crypto_free_kvax_node(context) : Result::kFailed;
}

Result kvax_crypto_rsa_generate_key(ContextId id, uint32_t size, uint32_t exponent) {
  return replace_key(find_rsa(id), RsaKeyType::kKeyPair,
                     [&](RsaKey& key) { return generate(key, size, exponent); });
}

Result kvax_crypto_rsa_externalkey_import(ContextId id, const RsaKeyTexts& texts,
                                          PaddingType padding) {
  RsaContext* context = find_rsa(id);
  const Result result = replace_key(context, RsaKeyType::kKeyPair,
                                    [&](RsaKey& key) { return parse_key(key, texts); });
  // The result is kOk only if the context exists, so the pointer needs no test. A failed import
  // has dropped the old key but keeps the old padding.
  if (result == Result::kOk) context->padding = padding;
  return result;
}

Result kvax_crypto_rsa_public_key_import(ContextId id, Bytes modulus, Bytes exponent) {
  return replace_key(find_rsa(id), RsaKeyType::kPublic, [&](RsaKey& key) {
    return read_public_key(key, Reader(modulus), Reader(exponent));
  });
}

Result kvax_crypto_rsa_keyblob_import(ContextId id, Bytes blob) {
  // Refused before replace_key runs, so an empty blob leaves the present key in place, while one
  // that fails to unwrap costs the context its key.
  if (blob.empty()) return TZ_BAD_ARGUMENT("Invalid blob length");
  return import_blob(find_rsa(id), blob);
}

Result kvax_crypto_rsa_public_key_export(ContextId id, MutableBytes modulus, MutableBytes exponent,
                                         uint32_t& size) {
  const RsaContext* context = find_rsa(id);
  if (!context) return Result::kFailed;
  const RsaKey* key = context->key.get();
  if (!key) return TZ_FAILED("No keys in the context [ %d ]", id);
  // Only the exponent needs a test, as replace_key lets in no key with a zero modulus.
  if (qsee_util_count_bytes(key->e) == 0) return TZ_FAILED("exponent/modulus empty [ %d ]", id);

  if (!modulus.empty() && !exponent.empty()) {
    if (modulus.size() < kBigIntRecordSize || exponent.size() < kBigIntRecordSize) {
      return TZ_FAILED("Provided size is too short [ %d ]", id);
    }
    Writer modulus_out(modulus), exponent_out(exponent);
    // The modulus may be written before the exponent fails, so the buffers hold a key only on kOk;
    // size is likewise set on success alone.
    if (!write_number(modulus_out, *key->n) || !write_number(exponent_out, *key->e)) {
      return TZ_FAILED("Key is too long to export [ %d ]", id);
    }
  }
  size = kBigIntRecordSize;
  return Result::kOk;
}

Result kvax_crypto_rsa_keyblob_export(ContextId id, MutableBytes blob, uint32_t& size) {
  const RsaContext* context = find_rsa(id);
  if (!context) return Result::kFailed;
  if (!context->key) return TZ_FAILED("NULL key error");
  // The record has a fixed size, so it starts as zeros: whatever write_key leaves untouched is
  // wrapped as zeros, not as old heap contents.
  const auto record = HeapBytes::zeroed(kRsaKeyRecordSize);
  if (!record) {
    kvax_qsee_log(LogLevel::kError, "[TZA] Memory allocation failure");
    return Result::kFailed;
  }
  if (!write_key(record.bytes(), *context->key)) {
    return TZ_FAILED("Key is too long to export [ %d ]", id);
  }
  return secure_blob_encapsulate(record.bytes(), blob, size);
}

uint32_t rsa_key_size(ContextId id) {
  // Looked up without find_rsa and its error line: an unknown id just gives 0, as a context
  // without a key does.
  const auto* context = kvax_crypto_retrieve_ctx<RsaContext>(id);
  return context ? context->key_size() : 0;
}

Result kvax_crypto_rsa_encrypt(ContextId id, KeySelection selection, Bytes in, MutableBytes out) {
  const RsaContext* context = find_rsa(id);
  if (!context) return Result::kFailed;
  if (!context->key) return TZ_FAILED("NULL key in context");
  const int error = qsee_rsa_encrypt(select(*context->key, selection),
                                     kvax_padding_type_convert(context->padding),
                                     padding_info(context->padding), in, out);
  return error ? TZ_FAILED("qsee_rsa_encrypt failed, error: %d", error) : Result::kOk;
}

Result kvax_crypto_rsa_decrypt(ContextId id, KeySelection selection, Bytes in, MutableBytes out,
                               uint32_t& out_size) {
  const RsaContext* context = find_rsa(id);
  if (!context) return Result::kFailed;
  if (!context->key) return TZ_FAILED("RSA key is NULL");
  // out_size is handed only to this call, so it keeps its old value when the context or key is
  // missing.
  const int error = qsee_rsa_decrypt(select(*context->key, selection),
                                     kvax_padding_type_convert(context->padding),
                                     padding_info(context->padding), in, out, &out_size);
  return error ? TZ_FAILED("qsee_rsa_decrypt failed, error: %d", error) : Result::kOk;
}

Result kvax_crypto_rsa_sign(ContextId id, KeySelection selection, TzCryptoAlg algorithm, Bytes hash,
                            MutableBytes signature) {
  const RsaContext* context = find_rsa(id);
  if (!context) return Result::kFailed;
  if (!context->key) return TZ_FAILED("RSA key is NULL");
  const int error = qsee_rsa_sign_hash(
      select(*context->key, selection), signature_padding(context->padding),
      padding_info(context->padding), kvax_alg_to_hashidx_convert(algorithm), hash, signature);
  return error ? TZ_FAILED("qsee_rsa_sign_hash failed, error: %d", error) : Result::kOk;
}

Result kvax_crypto_rsa_verify(ContextId id, Bytes blob, TzCryptoAlg algorithm, Bytes hash,
                              Bytes signature) {
  RsaContext* context = find_rsa(id);
  if (!context) return Result::kFailed;
  if (blob.empty()) return verify(*context, algorithm, hash, signature);

  // Never registered under an id; it frees its key on each return, and the context's own key and
  // padding stay as they were.
  RsaContext temporary;
  if (import_blob(&temporary, blob) != Result::kOk) return TZ_FAILED("Error importing public key");
  return verify(temporary, algorithm, hash, signature);
}

}  // namespace trezlet
