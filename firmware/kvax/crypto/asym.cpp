// RSA and ECC. Keys stay in the secure application; the firmware keeps what sizes its buffers.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "kvax/crypto/context.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_crypto_asym", KVAX_TRACE_MODULE_GENERAL);

namespace kvax::crypto {
namespace {

enum RsaWord { kPadding, kModeParameter, kKeyLength };

// A number as the secure application exports it: its lowest bytes, least significant first, then
// its count of 32-bit digits and its sign.
constexpr size_t kNumberDigitBytes = 129;
constexpr size_t kNumberRecordSize = kNumberDigitBytes + 2 * sizeof(uint32_t);
constexpr size_t kPkcs1Overhead = 11;
constexpr size_t kOaepOverhead = 42;
constexpr uint32_t kRsaPublicMode = 0;
constexpr uint32_t kRsaPrivateMode = 1;
constexpr size_t kRsaExportHeader = 20;
constexpr size_t kBlobExportHeader = 16;

constexpr uint32_t kEccDomainMode = 2;
constexpr size_t kCoordinateRoom = 32;
constexpr size_t kPointHeader = 2 * sizeof(uint32_t);
constexpr size_t kPointRoom = kPointHeader + 2 * (kCoordinateRoom + 1);
constexpr size_t kEcdhRequest = 90;
constexpr size_t kEccPublicImportRequest = 84;
constexpr size_t kEccPublicExportResponse = 88;
constexpr size_t kEccShortExportHeader = 14;
constexpr uint8_t kPointGiven = 1;
constexpr size_t kDomainTexts = 6;
constexpr size_t kCofactorSize = sizeof(uint32_t);

struct Curve {
  std::string_view texts[kDomainTexts];  // p, a, b, Gx, Gy, n
};

// Published domain parameters, by the curve types of kvax_crypto_ecc_init.
constexpr Curve kCurves[] = {
    {{"A9FB57DBA1EEA9BC3E660A909D838D726E3BF623D52620282013481D1F6E5377",
      "7D5A0975FC2C3057EEF67530417AFFE7FB8055C126DC5C6CE94A4B44F330B5D9",
      "26DC5C6CE94A4B44F330B5D9BBD77CBF958416295CF7E1CE6BCCDC18FF8C07B6",
      "8BD2AEB9CB7E57CB2C4B482FFC81B7AFB9DE27E1E3BD23C23A4453BD9ACE3262",
      "547EF835C3DAC4FD97F8461A14611DC9C27745132DED8E545C1D54C72F046997",
      "A9FB57DBA1EEA9BC3E660A909D838D718C397AA3B561A6F7901E0E82974856A7"}},
    {{"FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF",
      "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC",
      "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B",
      "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
      "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5",
      "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"}},
};
constexpr uint32_t kBuiltInCofactor = 1;

size_t message_length(const KVAX_CRYPTO_CTX& ctx) {
  const size_t key_length = ctx.words[kKeyLength];
  switch (ctx.words[kPadding]) {
    case KVAX_CRYPTO_RSA_PKCS1_V15:
      return key_length > kPkcs1Overhead ? key_length - kPkcs1Overhead : 0;
    case KVAX_CRYPTO_RSA_OAEP:
      return key_length > kOaepOverhead ? key_length - kOaepOverhead : 0;
    case KVAX_CRYPTO_RSA_NO_PADDING:
      return key_length;
    default:
      return 0;
  }
}

// The key length is the modulus's true size in bytes, which only the secure application knows
// for certain: texts carry two digits a byte, records their full width, and generation rounds.
// A number longer than a record cannot be exported: its size then comes from what was imported.
void learn_key_length(KVAX_CRYPTO_CTX& ctx, size_t otherwise) {
  ctx.words[kKeyLength] = static_cast<uint32_t>(otherwise);
  Sender sender("crypto_rsa_key_length", TzCmd::kRsaPublicKeyExport, 4 * sizeof(uint32_t),
                kRsaExportHeader + 2 * kNumberRecordSize);
  sender.request().le32(ctx.id).le32(kNumberRecordSize).le32(kNumberRecordSize);
  if (sender.send() != KVAX_SUCCESS) return;
  const util::Bytes digits = sender.output(kRsaExportHeader, kNumberDigitBytes);
  size_t length = digits.size();
  while (length > 0 && digits[length - 1] == 0) --length;
  if (length != 0) ctx.words[kKeyLength] = static_cast<uint32_t>(length);
}

KVAX_RESULT_E after_key_change(KVAX_CRYPTO_CTX& ctx, int32_t result, size_t otherwise = 0) {
  if (result == KVAX_SUCCESS) learn_key_length(ctx, otherwise);
  return static_cast<KVAX_RESULT_E>(result);
}

// The bytes of a hexadecimal text's number, without its leading zeros.
size_t hex_size(util::Bytes text) {
  size_t digits = text.size();
  for (uint8_t digit : text) {
    if (digit != '0') break;
    --digits;
  }
  return (digits + 1) / 2;
}

// The bytes of a number record's value, without its leading zeros.
size_t record_size(util::Bytes record) {
  size_t length = std::min(record.size(), kNumberDigitBytes);
  while (length > 0 && record[length - 1] == 0) --length;
  return length;
}

void write_point(util::ByteWriter& out, const KVAX_CRYPTO_ECC_PUBLIC_KEY& key) {
  out.le32(key.tag).le32(key.length).bytes({key.x, key.length}).bytes({key.y, key.length});
}

bool point_fits(const KVAX_CRYPTO_ECC_PUBLIC_KEY* key) {
  return key && key->length <= kCoordinateRoom;
}

KVAX_RESULT_E release(const char* name, TzCmd command, KVAX_CRYPTO_HANDLE ctx) {
  if (!ctx) return KVAX_BAD_ARGUMENT;
  const auto result = static_cast<KVAX_RESULT_E>(send_on_context(name, command, *ctx));
  free_context(ctx);
  return result;
}

KVAX_RESULT_E import_blob(const char* name, TzCmd command, const KVAX_CRYPTO_CTX& ctx,
                          const void* blob, uint32_t length) {
  Sender sender(name, command, 3 * sizeof(uint32_t) + length, kResponseHeader);
  sender.request().le32(ctx.id).le32(length).bytes(bytes_of(blob, length));
  return static_cast<KVAX_RESULT_E>(sender.send());
}

KVAX_RESULT_E send_domain(KVAX_CRYPTO_CTX& ctx, const std::string_view (&texts)[kDomainTexts],
                          const void* cofactor) {
  size_t total = 0;
  for (std::string_view text : texts) total += text.size();
  Sender sender("crypto_ecc_dp_init", TzCmd::kEccDpInit,
                (2 + kDomainTexts + 1) * sizeof(uint32_t) + total + kCofactorSize, kResponseHeader);
  util::ByteWriter& request = sender.request();
  request.le32(ctx.id);
  for (std::string_view text : texts) request.le32(text.size());
  request.le32(kCofactorSize);
  for (std::string_view text : texts) request.text(text);
  request.bytes(bytes_of(cofactor, kCofactorSize));
  return static_cast<KVAX_RESULT_E>(sender.send());
}

}  // namespace
}  // namespace kvax::crypto

using namespace kvax::crypto;

// ---- RSA

KVAX_RESULT_E kvax_crypto_rsa_init(KVAX_CRYPTO_HANDLE* ctx, uint32_t padding, uint32_t parameter) {
  if (!ctx) return KVAX_BAD_ARGUMENT;
  *ctx = nullptr;
  if (init_crypto_lib() != 0) return KVAX_FAILURE;
  KVAX_CRYPTO_CTX* made = new_context(KVAX_CRYPTO_ALGO_RSA);
  if (!made) {
    KVAX_TRACE_ERROR(
        "Function: crypto_rsa_init. Result: [ FAIL ]  Error: Memory allocation error\n");
    return KVAX_FAILURE;
  }
  made->words[kPadding] = padding;
  made->words[kModeParameter] = parameter;
  uint8_t fields[2 * sizeof(uint32_t)];
  util::ByteWriter(fields).le32(padding).le32(parameter);
  const int32_t result = send_init("crypto_rsa_init", TzCmd::kRsaInit, *made, fields);
  if (result != KVAX_SUCCESS) {
    kvax_crypto_rsa_deinit(made);
    return static_cast<KVAX_RESULT_E>(result);
  }
  KVAX_TRACE_LOG("Function: crypto_rsa_init.Result: [ PASS ]  CTX ID [%d]\n",
                 static_cast<int>(made->id));
  *ctx = made;
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_crypto_rsa_deinit(KVAX_CRYPTO_HANDLE ctx) {
  return release("crypto_rsa_free", TzCmd::kRsaDeinit, ctx);
}

KVAX_RESULT_E kvax_crypto_rsa_generate_key(KVAX_CRYPTO_HANDLE ctx, uint32_t key_length,
                                           uint32_t exponent) {
  if (!ctx) return KVAX_BAD_ARGUMENT;
  ctx->words[kKeyLength] = key_length;
  Sender sender("crypto_rsa_generate_key", TzCmd::kRsaGenerateKey, 4 * sizeof(uint32_t),
                kResponseHeader);
  sender.request().le32(ctx->id).le32(key_length).le32(exponent);
  return after_key_change(*ctx, sender.send(), key_length);
}

KVAX_RESULT_E kvax_crypto_rsa_encrypt(KVAX_CRYPTO_HANDLE ctx, uint32_t mode, uint32_t length,
                                      const void* input, void* output) {
  if (!ctx || !input || !output) return KVAX_BAD_ARGUMENT;
  const size_t key_length = ctx->words[kKeyLength];
  Sender sender("crypto_rsa_encrypt", TzCmd::kRsaEncrypt, 4 * sizeof(uint32_t) + length,
                kResponseHeader + key_length);
  sender.request().le32(ctx->id).le32(mode).le32(length).bytes(bytes_of(input, length));
  const auto result = static_cast<KVAX_RESULT_E>(sender.send());
  const util::Bytes data = sender.output(kResponseHeader, key_length);
  std::copy(data.begin(), data.end(), static_cast<uint8_t*>(output));
  return result;
}

KVAX_RESULT_E kvax_crypto_rsa_public(KVAX_CRYPTO_HANDLE ctx, const void* input, void* output) {
  if (!ctx) {
    KVAX_TRACE_ERROR(
        "Function: kvax_crypto_rsa_public. Result [ FAIL ] Error: Invalid  NULL parameter \n");
    return KVAX_FAILURE;
  }
  return kvax_crypto_rsa_encrypt(ctx, kRsaPublicMode, message_length(*ctx), input, output);
}

KVAX_RESULT_E kvax_crypto_rsa_decrypt(KVAX_CRYPTO_HANDLE ctx, uint32_t mode,
                                      uint32_t* output_length, void* output, uint32_t capacity,
                                      const void* input) {
  constexpr size_t kDecryptHeader = 16;
  if (!ctx || !output_length || !output || !input) return KVAX_BAD_ARGUMENT;
  const size_t key_length = ctx->words[kKeyLength];
  Sender sender("crypto_rsa_decrypt", TzCmd::kRsaDecrypt, 4 * sizeof(uint32_t) + key_length,
                kDecryptHeader + capacity + 1);
  sender.request().le32(ctx->id).le32(mode).le32(capacity).bytes(bytes_of(input, key_length));
  const auto result = static_cast<KVAX_RESULT_E>(sender.send());
  if (result != KVAX_SUCCESS) return result;
  *output_length = sender.reader().le32().value_or(0);
  const util::Bytes data = sender.output(kDecryptHeader, std::min(*output_length, capacity));
  std::copy(data.begin(), data.end(), static_cast<uint8_t*>(output));
  return result;
}

KVAX_RESULT_E kvax_crypto_rsa_private(KVAX_CRYPTO_HANDLE ctx, const void* input, void* output) {
  if (!ctx) {
    KVAX_TRACE_ERROR(
        "Function: kvax_crypto_rsa_private. Result [ FAIL ] Error: Invalid  NULL parameter \n");
    return KVAX_FAILURE;
  }
  uint32_t length = 0;
  return kvax_crypto_rsa_decrypt(ctx, kRsaPrivateMode, &length, output, ctx->words[kKeyLength],
                                 input);
}

KVAX_RESULT_E kvax_crypto_rsa_sign(KVAX_CRYPTO_HANDLE ctx, uint32_t mode, uint32_t hash_type,
                                   uint32_t hash_length, const void* hash, void* signature) {
  if (!ctx || !hash || !signature) return KVAX_BAD_ARGUMENT;
  const size_t key_length = ctx->words[kKeyLength];
  Sender sender("crypto_rsa_sign", TzCmd::kRsaSign, 5 * sizeof(uint32_t) + hash_length,
                kResponseHeader + key_length + 1);
  sender.request()
      .le32(ctx->id)
      .le32(mode)
      .le32(hash_type)
      .le32(hash_length)
      .bytes(bytes_of(hash, hash_length));
  const auto result = static_cast<KVAX_RESULT_E>(sender.send());
  const util::Bytes data = sender.output(kResponseHeader, key_length);
  std::copy(data.begin(), data.end(), static_cast<uint8_t*>(signature));
  return result;
}

KVAX_RESULT_E kvax_crypto_rsa_verify(KVAX_CRYPTO_HANDLE ctx, const void* data, uint32_t data_length,
                                     uint32_t mode, uint32_t hash_length, const void* hash,
                                     const void* signature) {
  if (!ctx || !hash || !signature) return KVAX_BAD_ARGUMENT;
  const size_t key_length = ctx->words[kKeyLength];
  const uint32_t given = data ? data_length : 0;
  Sender sender("crypto_rsa_verify", TzCmd::kRsaVerify,
                5 * sizeof(uint32_t) + given + hash_length + key_length, kResponseHeader);
  sender.request()
      .le32(ctx->id)
      .le32(mode)
      .le32(hash_length)
      .le32(given)
      .bytes(bytes_of(data, given))
      .bytes(bytes_of(hash, hash_length))
      .bytes(bytes_of(signature, key_length));
  return static_cast<KVAX_RESULT_E>(sender.send());
}

KVAX_RESULT_E kvax_crypto_rsa_keyblob_export(KVAX_CRYPTO_HANDLE ctx, void* blob, uint32_t* length) {
  if (!ctx || !length) return KVAX_BAD_ARGUMENT;
  const uint32_t capacity = blob ? *length : 0;
  // The capacity in the response tells the secure application how much room there is; 1 asks
  // for the size only.
  const uint32_t room = blob ? capacity : 1;
  Sender sender("crypto_rsa_keyblob_export", TzCmd::kRsaKeyblobExport, 3 * sizeof(uint32_t),
                kBlobExportHeader + room);
  sender.request().le32(ctx->id).le32(capacity);
  util::ByteWriter(sender.response().subspan(kResponseHeader)).le32(room);
  const auto result = static_cast<KVAX_RESULT_E>(sender.send());
  if (result != KVAX_SUCCESS) return result;
  *length = sender.reader().le32().value_or(0);
  if (blob) {
    const util::Bytes data = sender.output(kBlobExportHeader, std::min(*length, capacity));
    std::copy(data.begin(), data.end(), static_cast<uint8_t*>(blob));
  }
  return result;
}

KVAX_RESULT_E kvax_crypto_rsa_keyblob_import(KVAX_CRYPTO_HANDLE ctx, const void* blob,
                                             uint32_t length) {
  if (!ctx || !blob) return KVAX_BAD_ARGUMENT;
  return after_key_change(
      *ctx, import_blob("crypto_rsa_keyblob_import", TzCmd::kRsaKeyblobImport, *ctx, blob, length));
}

KVAX_RESULT_E kvax_crypto_rsa_public_key_export(KVAX_CRYPTO_HANDLE ctx, void* modulus,
                                                uint32_t* modulus_length, void* exponent,
                                                uint32_t* exponent_length) {
  if (!ctx || !modulus_length || !exponent_length) return KVAX_BAD_ARGUMENT;
  const uint32_t modulus_capacity = modulus ? *modulus_length : 0;
  const uint32_t exponent_capacity = exponent ? *exponent_length : 0;
  const bool wanted = modulus && exponent;
  Sender sender("crypto_rsa_public_key_export", TzCmd::kRsaPublicKeyExport, 4 * sizeof(uint32_t),
                kRsaExportHeader + std::max<size_t>(modulus_capacity + exponent_capacity, 1));
  sender.request().le32(ctx->id).le32(modulus_capacity).le32(exponent_capacity);
  const auto result = static_cast<KVAX_RESULT_E>(sender.send());
  if (result != KVAX_SUCCESS) return result;
  util::ByteReader lengths = sender.reader();
  *modulus_length = lengths.le32().value_or(0);
  *exponent_length = lengths.le32().value_or(0);
  if (wanted) {
    const util::Bytes n =
        sender.output(kRsaExportHeader, std::min(*modulus_length, modulus_capacity));
    const util::Bytes e = sender.output(kRsaExportHeader + modulus_capacity,
                                        std::min(*exponent_length, exponent_capacity));
    std::copy(n.begin(), n.end(), static_cast<uint8_t*>(modulus));
    std::copy(e.begin(), e.end(), static_cast<uint8_t*>(exponent));
  }
  return result;
}

KVAX_RESULT_E kvax_crypto_rsa_public_key_import(KVAX_CRYPTO_HANDLE ctx, const void* modulus,
                                                uint32_t modulus_length, const void* exponent,
                                                uint32_t exponent_length) {
  if (!ctx || !modulus || !exponent) return KVAX_BAD_ARGUMENT;
  if (modulus_length == 0 || exponent_length == 0) {
    KVAX_TRACE_ERROR(
        "Function: crypto_rsa_public_key_import.Result: [ FAIL ]  Error: Invalid argument\n");
    return KVAX_FAILURE;
  }
  Sender sender("crypto_rsa_public_key_import", TzCmd::kRsaPublicKeyImport,
                4 * sizeof(uint32_t) + modulus_length + exponent_length, kResponseHeader);
  sender.request()
      .le32(ctx->id)
      .le32(modulus_length)
      .le32(exponent_length)
      .bytes(bytes_of(modulus, modulus_length))
      .bytes(bytes_of(exponent, exponent_length));
  return after_key_change(*ctx, sender.send(), record_size(bytes_of(modulus, modulus_length)));
}

KVAX_RESULT_E kvax_crypto_rsa_externalkey_import(KVAX_CRYPTO_HANDLE ctx, const void* n,
                                                 uint32_t n_length, const void* p,
                                                 uint32_t p_length, const void* q,
                                                 uint32_t q_length, const void* e,
                                                 uint32_t e_length, const void* d,
                                                 uint32_t d_length, uint32_t padding) {
  if (!ctx || !n || !p || !q || !e || !d) return KVAX_BAD_ARGUMENT;
  const util::Bytes texts[] = {bytes_of(n, n_length), bytes_of(p, p_length), bytes_of(q, q_length),
                               bytes_of(e, e_length), bytes_of(d, d_length)};
  uint64_t total = 0;
  for (util::Bytes text : texts) total += text.size();
  Sender sender("crypto_rsa_externalkey_import", TzCmd::kRsaExternalKeyImport,
                static_cast<size_t>(8 * sizeof(uint32_t) + total), kResponseHeader);
  util::ByteWriter& request = sender.request();
  request.le32(ctx->id).le32(padding);
  for (util::Bytes text : texts) request.le32(text.size());
  for (util::Bytes text : texts) request.bytes(text);
  const int32_t result = sender.send();
  if (result == KVAX_SUCCESS) ctx->words[kPadding] = padding;
  return after_key_change(*ctx, result, hex_size(texts[0]));
}

// ---- ECC

KVAX_RESULT_E kvax_crypto_ecc_init(KVAX_CRYPTO_HANDLE* ctx, uint32_t curve) {
  if (!ctx) return KVAX_BAD_ARGUMENT;
  *ctx = nullptr;
  if (curve > KVAX_CRYPTO_ECC_CUSTOM) return KVAX_FAILURE;
  if (init_crypto_lib() != 0) return KVAX_FAILURE;
  KVAX_CRYPTO_CTX* made = new_context(KVAX_CRYPTO_ALGO_ECC);
  if (!made) return KVAX_FAILURE;
  made->words[0] = kEccDomainMode;
  uint8_t fields[sizeof(uint32_t)];
  util::ByteWriter(fields).le32(kEccDomainMode);
  int32_t result = send_init("crypto_ecc_init", TzCmd::kEccInit, *made, fields);
  if (result == KVAX_SUCCESS && curve < std::size(kCurves)) {
    uint8_t cofactor[kCofactorSize];
    util::ByteWriter(cofactor).le32(kBuiltInCofactor);
    result = send_domain(*made, kCurves[curve].texts, cofactor);
  }
  // A context that failed to start would never be freed by anyone else.
  if (result != KVAX_SUCCESS) {
    kvax_crypto_ecc_deinit(made);
    return static_cast<KVAX_RESULT_E>(result);
  }
  *ctx = made;
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_crypto_ecc_deinit(KVAX_CRYPTO_HANDLE ctx) {
  return release("crypto_ecc_free", TzCmd::kEccDeinit, ctx);
}

KVAX_RESULT_E kvax_crypto_ecc_dp_init(KVAX_CRYPTO_HANDLE ctx, const char* p, const char* a,
                                      const char* b, const char* gx, const char* gy, const char* n,
                                      const void* cofactor) {
  if (!ctx || !p || !a || !b || !gx || !gy || !n || !cofactor) return KVAX_BAD_ARGUMENT;
  const std::string_view texts[kDomainTexts] = {p, a, b, gx, gy, n};
  return send_domain(*ctx, texts, cofactor);
}

KVAX_RESULT_E kvax_crypto_ecc_dp_import(KVAX_CRYPTO_HANDLE ctx, uint8_t index, uint32_t length,
                                        const char* text) {
  constexpr size_t kUnused = 5;
  if (!ctx || !text || length == 0) return KVAX_BAD_ARGUMENT;
  Sender sender("crypto_ecc_dp_import", TzCmd::kEccDpImport,
                3 * sizeof(uint32_t) + 1 + length + kUnused, kResponseHeader);
  sender.request().le32(ctx->id).le32(length).u8(index).bytes(bytes_of(text, length));
  return static_cast<KVAX_RESULT_E>(sender.send());
}

KVAX_RESULT_E kvax_crypto_ecc_keypair_generate(KVAX_CRYPTO_HANDLE ctx) {
  if (!ctx) return KVAX_BAD_ARGUMENT;
  return static_cast<KVAX_RESULT_E>(
      send_on_context("crypto_ecc_keypair_generate", TzCmd::kEccKeypairGenerate, *ctx));
}

KVAX_RESULT_E kvax_crypto_ecdsa_sign(KVAX_CRYPTO_HANDLE ctx, const void* hash, uint32_t hash_length,
                                     void* signature, uint32_t capacity) {
  if (!ctx || !hash || !signature) return KVAX_BAD_ARGUMENT;
  Sender sender("crypto_ecdsa_sign", TzCmd::kEcdsaSign, 4 * sizeof(uint32_t) + hash_length,
                kResponseHeader + capacity + 1);
  sender.request()
      .le32(ctx->id)
      .le32(capacity)
      .le32(hash_length)
      .bytes(bytes_of(hash, hash_length));
  const auto result = static_cast<KVAX_RESULT_E>(sender.send());
  const util::Bytes data = sender.output(kResponseHeader, capacity);
  std::copy(data.begin(), data.end(), static_cast<uint8_t*>(signature));
  return result;
}

KVAX_RESULT_E kvax_crypto_ecdsa_verify(KVAX_CRYPTO_HANDLE ctx, const void* hash,
                                       uint32_t hash_length,
                                       const KVAX_CRYPTO_ECC_PUBLIC_KEY* public_key,
                                       const void* signature, uint32_t signature_length) {
  if (!ctx || !hash || !signature) return KVAX_BAD_ARGUMENT;
  if (public_key && !point_fits(public_key)) return KVAX_BAD_ARGUMENT;
  Sender sender(
      "crypto_ecdsa_verify", TzCmd::kEcdsaVerify,
      4 * sizeof(uint32_t) + 1 + hash_length + signature_length + (public_key ? kPointRoom + 2 : 0),
      kResponseHeader);
  util::ByteWriter& request = sender.request();
  request.le32(ctx->id)
      .u8(public_key ? kPointGiven : 0)
      .le32(hash_length)
      .le32(signature_length)
      .bytes(bytes_of(hash, hash_length))
      .bytes(bytes_of(signature, signature_length));
  if (public_key) write_point(request, *public_key);
  return static_cast<KVAX_RESULT_E>(sender.send());
}

KVAX_RESULT_E kvax_crypto_ecdh_shared_key_derive(KVAX_CRYPTO_HANDLE ctx, void* secret,
                                                 uint16_t* length,
                                                 const KVAX_CRYPTO_ECC_PUBLIC_KEY* peer) {
  constexpr size_t kSecretHeader = 14;
  if (!ctx || !length || !point_fits(peer)) return KVAX_BAD_ARGUMENT;
  const uint16_t capacity = secret ? *length : 0;
  Sender sender("crypto_ecdh_shared_key_derive", TzCmd::kEcdhSharedKeyDerive, kEcdhRequest,
                kSecretHeader + std::max<size_t>(capacity, 1));
  util::ByteWriter& request = sender.request();
  request.le32(ctx->id).le16(capacity);
  write_point(request, *peer);
  const auto result = static_cast<KVAX_RESULT_E>(sender.send());
  if (result != KVAX_SUCCESS) return result;
  *length = sender.reader().le16().value_or(0);
  if (secret) {
    const util::Bytes data = sender.output(kSecretHeader, std::min(*length, capacity));
    std::copy(data.begin(), data.end(), static_cast<uint8_t*>(secret));
  }
  return result;
}

KVAX_RESULT_E kvax_crypto_ecc_keyblob_export(KVAX_CRYPTO_HANDLE ctx, void* blob, uint16_t* length) {
  if (!ctx || !length) return KVAX_BAD_ARGUMENT;
  const uint16_t capacity = blob ? *length : 0;
  Sender sender("crypto_ecc_keyblob_export", TzCmd::kEccKeyblobExport,
                2 * sizeof(uint32_t) + sizeof(uint16_t),
                kEccShortExportHeader + std::max<size_t>(capacity, 1));
  sender.request().le32(ctx->id).le16(capacity);
  const auto result = static_cast<KVAX_RESULT_E>(sender.send());
  if (result != KVAX_SUCCESS) return result;
  *length = sender.reader().le16().value_or(0);
  if (blob) {
    const util::Bytes data = sender.output(kEccShortExportHeader, std::min(*length, capacity));
    std::copy(data.begin(), data.end(), static_cast<uint8_t*>(blob));
  }
  return result;
}

KVAX_RESULT_E kvax_crypto_ecc_keyblob_import(KVAX_CRYPTO_HANDLE ctx, const void* blob,
                                             uint32_t length) {
  if (!ctx || !blob) return KVAX_BAD_ARGUMENT;
  return import_blob("crypto_ecc_keyblob_import", TzCmd::kEccKeyblobImport, *ctx, blob, length);
}

KVAX_RESULT_E kvax_crypto_ecc_public_key_export(KVAX_CRYPTO_HANDLE ctx,
                                                KVAX_CRYPTO_ECC_PUBLIC_KEY* public_key) {
  if (!ctx || !public_key) return KVAX_BAD_ARGUMENT;
  *public_key = {};
  Sender sender("crypto_ecc_public_key_export", TzCmd::kEccPublicKeyExport, 2 * sizeof(uint32_t),
                kEccPublicExportResponse);
  sender.request().le32(ctx->id);
  const auto result = static_cast<KVAX_RESULT_E>(sender.send());
  if (result != KVAX_SUCCESS) return result;
  util::ByteReader point = sender.reader();
  const uint32_t tag = point.le32().value_or(0);
  const uint32_t size = point.le32().value_or(0);
  const auto x = point.take(size);
  const auto y = point.take(size);
  if (size > kCoordinateRoom || !x || !y) {
    KVAX_TRACE_ERROR(
        "Function: crypto_ecc_public_key_export. Result: [ FAIL ]  Error: result key size is too "
        "big");
    return KVAX_FAILURE;
  }
  public_key->tag = tag;
  public_key->length = size;
  std::copy(x->begin(), x->end(), public_key->x);
  std::copy(y->begin(), y->end(), public_key->y);
  return result;
}

KVAX_RESULT_E kvax_crypto_ecc_public_key_import(KVAX_CRYPTO_HANDLE ctx,
                                                const KVAX_CRYPTO_ECC_PUBLIC_KEY* public_key) {
  if (!ctx || !point_fits(public_key)) return KVAX_BAD_ARGUMENT;
  Sender sender("crypto_ecc_public_key_import", TzCmd::kEccPublicKeyImport, kEccPublicImportRequest,
                kResponseHeader);
  sender.request().le32(ctx->id);
  write_point(sender.request(), *public_key);
  return static_cast<KVAX_RESULT_E>(sender.send());
}

KVAX_RESULT_E kvax_crypto_ecc_private_key_import(KVAX_CRYPTO_HANDLE ctx, const void* key,
                                                 uint16_t length) {
  if (!ctx || !key || length == 0 || length > kCoordinateRoom) {
    KVAX_TRACE_ERROR(
        "Function: kvax_crypto_ecc_private_key_import. Result: [ FAIL ]  Error: argument parameter "
        "incorrect\n");
    return KVAX_BAD_ARGUMENT;
  }
  Sender sender("crypto_ecc_private_key_import", TzCmd::kEccPrivateKeyImport,
                2 * sizeof(uint32_t) + sizeof(uint16_t) + length, kResponseHeader);
  sender.request().le32(ctx->id).le16(length).bytes(bytes_of(key, length));
  return static_cast<KVAX_RESULT_E>(sender.send());
}
