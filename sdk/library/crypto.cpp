// The crypto family: every call travels as its arguments in order, from +4 on.
#include "kvax/crypto.h"

#include "library/arguments.h"
#include "library/call.h"
#include "records/crypto.h"

using namespace kvax::rm;
using namespace kvax::rm::crypto;

namespace {

template <typename Op, typename... Values>
KVAX_RESULT_E create(Op operation, KVAX_CRYPTO_HANDLE* ctx, Values... values) {
  if (!ctx) return KVAX_BAD_ARGUMENT;
  const HandleValue handle = new_handle_value();
  const KVAX_RESULT_E result = send(operation, handle, values...);
  *ctx = result == KVAX_SUCCESS ? from_word<KVAX_CRYPTO_HANDLE>(handle) : nullptr;
  return result;
}

// The firmware answers these with the address that it wrote, which is the caller's own.
template <typename Op, typename... Values>
uint8_t* address_of(Op operation, void* output, Values... values) {
  if (!output) return nullptr;
  return send(operation, values..., output) == to_word(output) ? static_cast<uint8_t*>(output)
                                                               : nullptr;
}

}  // namespace

uint32_t kvax_crypto_get_algo(KVAX_CRYPTO_HANDLE ctx) {
  return static_cast<uint32_t>(send(kGetAlgo, ctx));
}

int32_t kvax_crypto_ctx_serialize(KVAX_CRYPTO_HANDLE ctx, void* out) {
  return send(kCtxSerialize, ctx, out);
}

int32_t kvax_crypto_prng_get_data(void* buffer, uint32_t length) {
  Arguments request = arguments(buffer, length);
  return call(kPrngGetData, request, 0);
}

KVAX_RESULT_E kvax_crypto_md_init(KVAX_CRYPTO_HANDLE* ctx) { return create(kMdInit, ctx); }
KVAX_RESULT_E kvax_crypto_md_setup(KVAX_CRYPTO_HANDLE ctx, uint32_t type) {
  return send(kMdSetup, ctx, type);
}
KVAX_RESULT_E kvax_crypto_md_update(KVAX_CRYPTO_HANDLE ctx, const void* data, uint32_t length) {
  return send(kMdUpdate, ctx, data, length);
}
KVAX_RESULT_E kvax_crypto_md_final(KVAX_CRYPTO_HANDLE ctx, void* digest) {
  return send(kMdFinal, ctx, digest);
}
KVAX_RESULT_E kvax_crypto_md_deinit(KVAX_CRYPTO_HANDLE ctx) { return send(kMdDeinit, ctx); }
uint8_t* kvax_crypto_md(uint32_t type, const void* data, uint32_t length, void* digest) {
  return address_of(kMd, digest, type, data, length);
}

KVAX_RESULT_E kvax_crypto_hmac_init(KVAX_CRYPTO_HANDLE* ctx) { return create(kHmacInit, ctx); }
KVAX_RESULT_E kvax_crypto_hmac_setup(KVAX_CRYPTO_HANDLE ctx, uint32_t type, const void* key,
                                     uint32_t key_length) {
  return send(kHmacSetup, ctx, type, key, key_length);
}
KVAX_RESULT_E kvax_crypto_hmac_update(KVAX_CRYPTO_HANDLE ctx, const void* data, uint32_t length) {
  return send(kHmacUpdate, ctx, data, length);
}
KVAX_RESULT_E kvax_crypto_hmac_final(KVAX_CRYPTO_HANDLE ctx, void* mac) {
  return send(kHmacFinal, ctx, mac);
}
KVAX_RESULT_E kvax_crypto_hmac_reset(KVAX_CRYPTO_HANDLE ctx) { return send(kHmacReset, ctx); }
KVAX_RESULT_E kvax_crypto_hmac_deinit(KVAX_CRYPTO_HANDLE ctx) { return send(kHmacDeinit, ctx); }
uint8_t* kvax_crypto_hmac(uint32_t type, const void* key, uint32_t key_length, const void* input,
                          uint32_t input_length, void* mac) {
  return address_of(kHmac, mac, type, key, key_length, input, input_length);
}

KVAX_RESULT_E kvax_crypto_cmac_init(KVAX_CRYPTO_HANDLE* ctx) { return create(kCmacInit, ctx); }
KVAX_RESULT_E kvax_crypto_cmac_setup(KVAX_CRYPTO_HANDLE ctx, const void* key, uint32_t key_length) {
  return send(kCmacSetup, ctx, key, key_length);
}
KVAX_RESULT_E kvax_crypto_cmac_update(KVAX_CRYPTO_HANDLE ctx, const void* data, uint32_t length) {
  return send(kCmacUpdate, ctx, data, length);
}
KVAX_RESULT_E kvax_crypto_cmac_final(KVAX_CRYPTO_HANDLE ctx, void* mac) {
  return send(kCmacFinal, ctx, mac);
}
KVAX_RESULT_E kvax_crypto_cmac_reset(KVAX_CRYPTO_HANDLE ctx) { return send(kCmacReset, ctx); }
KVAX_RESULT_E kvax_crypto_cmac_deinit(KVAX_CRYPTO_HANDLE ctx) { return send(kCmacDeinit, ctx); }
uint8_t* kvax_crypto_cmac(uint32_t variant, const void* key, uint32_t key_length, const void* input,
                          uint32_t input_length, void* mac) {
  return address_of(kCmac, mac, variant, key, key_length, input, input_length);
}

KVAX_RESULT_E kvax_crypto_aes_init(KVAX_CRYPTO_HANDLE* ctx) { return create(kAesInit, ctx); }
KVAX_RESULT_E kvax_crypto_aes_deinit(KVAX_CRYPTO_HANDLE ctx) { return send(kAesDeinit, ctx); }
KVAX_RESULT_E kvax_crypto_aes_generate_key(KVAX_CRYPTO_HANDLE ctx, uint32_t key_bits) {
  return send(kAesGenerateKey, ctx, key_bits);
}
KVAX_RESULT_E kvax_crypto_aes_keyblob_import(KVAX_CRYPTO_HANDLE ctx, const void* blob,
                                             uint32_t length) {
  return send(kAesKeyblobImport, ctx, blob, length);
}
KVAX_RESULT_E kvax_crypto_aes_keyblob_export(KVAX_CRYPTO_HANDLE ctx, void* blob, uint32_t* length) {
  return send(kAesKeyblobExport, ctx, blob, length);
}
KVAX_RESULT_E kvax_crypto_aes_externalkey_import(KVAX_CRYPTO_HANDLE ctx, const void* key,
                                                 uint32_t length) {
  return send(kAesExternalKeyImport, ctx, key, length);
}
KVAX_RESULT_E kvax_crypto_aes_ecb_encdec(KVAX_CRYPTO_HANDLE ctx, uint32_t direction,
                                         const void* input, void* output) {
  return send(kAesEcb, ctx, direction, input, 0, output);
}
KVAX_RESULT_E kvax_crypto_aes_cbc_encdec(KVAX_CRYPTO_HANDLE ctx, uint32_t direction,
                                         const void* input, void* output, uint32_t length,
                                         KVAX_CRYPTO_IV* iv) {
  return send(kAesCbc, ctx, direction, input, output, length, iv);
}

KVAX_RESULT_E kvax_crypto_des_init(KVAX_CRYPTO_HANDLE* ctx, uint32_t kind) {
  return create(kDesInit, ctx, kind);
}
KVAX_RESULT_E kvax_crypto_des_deinit(KVAX_CRYPTO_HANDLE ctx) { return send(kDesDeinit, ctx); }
KVAX_RESULT_E kvax_crypto_des_generate_key(KVAX_CRYPTO_HANDLE ctx, uint32_t key_bits) {
  return send(kDesGenerateKey, ctx, key_bits);
}
KVAX_RESULT_E kvax_crypto_des_externalkey_import(KVAX_CRYPTO_HANDLE ctx, const void* key) {
  return send(kDesExternalKeyImport, ctx, key);
}
KVAX_RESULT_E kvax_crypto_3des_2externalkey_import(KVAX_CRYPTO_HANDLE ctx, const void* key) {
  return send(kDes3TwoKeyImport, ctx, key);
}
KVAX_RESULT_E kvax_crypto_3des_3externalkey_import(KVAX_CRYPTO_HANDLE ctx, const void* key) {
  return send(kDes3ThreeKeyImport, ctx, key);
}
KVAX_RESULT_E kvax_crypto_des_keyblob_import(KVAX_CRYPTO_HANDLE ctx, const void* blob,
                                             uint32_t length) {
  return send(kDesKeyblobImport, ctx, blob, length);
}
KVAX_RESULT_E kvax_crypto_des_keyblob_export(KVAX_CRYPTO_HANDLE ctx, void* blob, uint32_t* length) {
  return send(kDesKeyblobExport, ctx, blob, length);
}
KVAX_RESULT_E kvax_crypto_des_ecb_encdec(KVAX_CRYPTO_HANDLE ctx, uint32_t direction,
                                         const void* input, void* output) {
  return send(kDesEcb, ctx, direction, input, 0, output);
}
KVAX_RESULT_E kvax_crypto_des_cbc_encdec(KVAX_CRYPTO_HANDLE ctx, uint32_t direction,
                                         const void* input, void* output, uint32_t length,
                                         KVAX_CRYPTO_IV* iv) {
  return send(kDesCbc, ctx, direction, input, output, length, iv);
}

KVAX_RESULT_E kvax_crypto_rsa_init(KVAX_CRYPTO_HANDLE* ctx, uint32_t padding, uint32_t parameter) {
  return create(kRsaInit, ctx, padding, parameter);
}
KVAX_RESULT_E kvax_crypto_rsa_deinit(KVAX_CRYPTO_HANDLE ctx) { return send(kRsaDeinit, ctx); }
KVAX_RESULT_E kvax_crypto_rsa_generate_key(KVAX_CRYPTO_HANDLE ctx, uint32_t key_length,
                                           uint32_t exponent) {
  return send(kRsaGenerateKey, ctx, key_length, exponent);
}
KVAX_RESULT_E kvax_crypto_rsa_public(KVAX_CRYPTO_HANDLE ctx, const void* input, void* output) {
  return send(kRsaPublic, ctx, input, output);
}
KVAX_RESULT_E kvax_crypto_rsa_private(KVAX_CRYPTO_HANDLE ctx, const void* input, void* output) {
  return send(kRsaPrivate, ctx, input, output);
}
KVAX_RESULT_E kvax_crypto_rsa_encrypt(KVAX_CRYPTO_HANDLE ctx, uint32_t mode, uint32_t length,
                                      const void* input, void* output) {
  return send(kRsaEncrypt, ctx, mode, length, input, output);
}
KVAX_RESULT_E kvax_crypto_rsa_decrypt(KVAX_CRYPTO_HANDLE ctx, uint32_t mode,
                                      uint32_t* output_length, void* output, uint32_t capacity,
                                      const void* input) {
  return send(kRsaDecrypt, ctx, mode, output_length, output, capacity, input);
}
KVAX_RESULT_E kvax_crypto_rsa_sign(KVAX_CRYPTO_HANDLE ctx, uint32_t mode, uint32_t hash_type,
                                   uint32_t hash_length, const void* hash, void* signature) {
  return send(kRsaSign, ctx, mode, hash_type, hash_length, hash, signature);
}
KVAX_RESULT_E kvax_crypto_rsa_verify(KVAX_CRYPTO_HANDLE ctx, const void* data, uint32_t data_length,
                                     uint32_t mode, uint32_t hash_length, const void* hash,
                                     const void* signature) {
  return send(kRsaVerify, ctx, data, data_length, mode, hash_length, hash, signature);
}
KVAX_RESULT_E kvax_crypto_rsa_keyblob_export(KVAX_CRYPTO_HANDLE ctx, void* blob, uint32_t* length) {
  return send(kRsaKeyblobExport, ctx, blob, length);
}
KVAX_RESULT_E kvax_crypto_rsa_keyblob_import(KVAX_CRYPTO_HANDLE ctx, const void* blob,
                                             uint32_t length) {
  return send(kRsaKeyblobImport, ctx, blob, length);
}
KVAX_RESULT_E kvax_crypto_rsa_public_key_export(KVAX_CRYPTO_HANDLE ctx, void* modulus,
                                                uint32_t* modulus_length, void* exponent,
                                                uint32_t* exponent_length) {
  return send(kRsaPublicKeyExport, ctx, modulus, modulus_length, exponent, exponent_length);
}
KVAX_RESULT_E kvax_crypto_rsa_public_key_import(KVAX_CRYPTO_HANDLE ctx, const void* modulus,
                                                uint32_t modulus_length, const void* exponent,
                                                uint32_t exponent_length) {
  return send(kRsaPublicKeyImport, ctx, modulus, modulus_length, exponent, exponent_length);
}
KVAX_RESULT_E kvax_crypto_rsa_externalkey_import(KVAX_CRYPTO_HANDLE ctx, const void* n,
                                                 uint32_t n_length, const void* p,
                                                 uint32_t p_length, const void* q,
                                                 uint32_t q_length, const void* e,
                                                 uint32_t e_length, const void* d,
                                                 uint32_t d_length, uint32_t padding) {
  return send(kRsaExternalKeyImport, ctx, n, n_length, p, p_length, q, q_length, e, e_length, d,
              d_length, padding);
}

KVAX_RESULT_E kvax_crypto_ecc_init(KVAX_CRYPTO_HANDLE* ctx, uint32_t curve) {
  return create(kEccInit, ctx, curve);
}
KVAX_RESULT_E kvax_crypto_ecc_deinit(KVAX_CRYPTO_HANDLE ctx) { return send(kEccDeinit, ctx); }
KVAX_RESULT_E kvax_crypto_ecc_dp_init(KVAX_CRYPTO_HANDLE ctx, const char* p, const char* a,
                                      const char* b, const char* gx, const char* gy, const char* n,
                                      const void* cofactor) {
  return send(kEccDpInit, ctx, p, a, b, gx, gy, n, cofactor);
}
KVAX_RESULT_E kvax_crypto_ecc_dp_import(KVAX_CRYPTO_HANDLE ctx, uint8_t index, uint32_t length,
                                        const char* text) {
  return send(kEccDpImport, ctx, index, length, text);
}
KVAX_RESULT_E kvax_crypto_ecc_keypair_generate(KVAX_CRYPTO_HANDLE ctx) {
  return send(kEccKeypairGenerate, ctx);
}
KVAX_RESULT_E kvax_crypto_ecdsa_sign(KVAX_CRYPTO_HANDLE ctx, const void* hash, uint32_t hash_length,
                                     void* signature, uint32_t capacity) {
  return send(kEcdsaSign, ctx, hash, hash_length, signature, capacity);
}
KVAX_RESULT_E kvax_crypto_ecdsa_verify(KVAX_CRYPTO_HANDLE ctx, const void* hash,
                                       uint32_t hash_length,
                                       const KVAX_CRYPTO_ECC_PUBLIC_KEY* public_key,
                                       const void* signature, uint32_t signature_length) {
  return send(kEcdsaVerify, ctx, hash, hash_length, public_key, signature, signature_length);
}
KVAX_RESULT_E kvax_crypto_ecdh_shared_key_derive(KVAX_CRYPTO_HANDLE ctx, void* secret,
                                                 uint16_t* length,
                                                 const KVAX_CRYPTO_ECC_PUBLIC_KEY* peer) {
  return send(kEcdhSharedKeyDerive, ctx, secret, length, peer);
}
KVAX_RESULT_E kvax_crypto_ecc_keyblob_export(KVAX_CRYPTO_HANDLE ctx, void* blob, uint16_t* length) {
  return send(kEccKeyblobExport, ctx, blob, length);
}
KVAX_RESULT_E kvax_crypto_ecc_keyblob_import(KVAX_CRYPTO_HANDLE ctx, const void* blob,
                                             uint32_t length) {
  return send(kEccKeyblobImport, ctx, blob, length);
}
KVAX_RESULT_E kvax_crypto_ecc_public_key_export(KVAX_CRYPTO_HANDLE ctx,
                                                KVAX_CRYPTO_ECC_PUBLIC_KEY* public_key) {
  return send(kEccPublicKeyExport, ctx, public_key);
}
KVAX_RESULT_E kvax_crypto_ecc_public_key_import(KVAX_CRYPTO_HANDLE ctx,
                                                const KVAX_CRYPTO_ECC_PUBLIC_KEY* public_key) {
  return send(kEccPublicKeyImport, ctx, public_key);
}
KVAX_RESULT_E kvax_crypto_ecc_private_key_import(KVAX_CRYPTO_HANDLE ctx, const void* key,
                                                 uint16_t length) {
  return send(kEccPrivateKeyImport, ctx, key, length);
}
