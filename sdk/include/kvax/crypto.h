// Digests, MACs, ciphers, RSA, ECC and random bytes. Every key stays in the secure world: a
// program holds a context, and exports keys only as blobs that this module alone can open.
//
// Results are KVAX_RESULT_E unless a call says otherwise.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef struct KVAX_CRYPTO_CTX KVAX_CRYPTO_CTX;
typedef KVAX_CRYPTO_CTX* KVAX_CRYPTO_HANDLE;

// The secure world's algorithm codes, which are also the digest types.
typedef enum {
  KVAX_CRYPTO_ALGO_NONE = 0,
  KVAX_CRYPTO_ALGO_MD2 = 1,
  KVAX_CRYPTO_ALGO_MD4 = 2,
  KVAX_CRYPTO_ALGO_MD5 = 3,
  KVAX_CRYPTO_ALGO_SHA1 = 4,
  KVAX_CRYPTO_ALGO_SHA224 = 5,
  KVAX_CRYPTO_ALGO_SHA256 = 6,
  KVAX_CRYPTO_ALGO_SHA384 = 7,
  KVAX_CRYPTO_ALGO_SHA512 = 8,
  KVAX_CRYPTO_ALGO_HMAC = 9,
  KVAX_CRYPTO_ALGO_CMAC = 10,
  KVAX_CRYPTO_ALGO_RSA = 11,
  KVAX_CRYPTO_ALGO_ECC = 12,
  KVAX_CRYPTO_ALGO_AES = 13,
  KVAX_CRYPTO_ALGO_DES = 14,
} KVAX_CRYPTO_ALGO_E;

typedef enum {
  KVAX_CRYPTO_ENCRYPT = 0,
  KVAX_CRYPTO_DECRYPT = 1,
} KVAX_CRYPTO_DIRECTION_E;

typedef enum {
  KVAX_CRYPTO_RSA_PKCS1_V15 = 0,
  KVAX_CRYPTO_RSA_OAEP = 1,
  KVAX_CRYPTO_RSA_NO_PADDING = 4,
} KVAX_CRYPTO_RSA_PADDING_E;

typedef enum {
  KVAX_CRYPTO_ECC_BRAINPOOL_P256R1 = 0,
  KVAX_CRYPTO_ECC_NIST_P256 = 1,
  KVAX_CRYPTO_ECC_CUSTOM = 2,  // The caller sends the domain parameters.
} KVAX_CRYPTO_ECC_CURVE_E;

// The chaining value of a CBC call: sent, and replaced by the value to continue from.
typedef struct {
  uint8_t bytes[16];
} KVAX_CRYPTO_IV;

typedef struct {
  uint8_t x[33];
  uint8_t y[33];
  uint32_t tag;     // Carried through unchanged.
  uint32_t length;  // Of each coordinate, 1 to 32.
} KVAX_CRYPTO_ECC_PUBLIC_KEY;

// ---- Any context

// The algorithm of a context, 0 on any failure.
uint32_t kvax_crypto_get_algo(KVAX_CRYPTO_HANDLE ctx);
// Writes the context's 4-byte identifier when `out` is given. Always 4.
int32_t kvax_crypto_ctx_serialize(KVAX_CRYPTO_HANDLE ctx, void* out);
// The number of random bytes delivered, at most 512; 0 on failure.
int32_t kvax_crypto_prng_get_data(void* buffer, uint32_t length);

// ---- Digests

KVAX_RESULT_E kvax_crypto_md_init(KVAX_CRYPTO_HANDLE* ctx);
KVAX_RESULT_E kvax_crypto_md_setup(KVAX_CRYPTO_HANDLE ctx, uint32_t type);
KVAX_RESULT_E kvax_crypto_md_update(KVAX_CRYPTO_HANDLE ctx, const void* data, uint32_t length);
KVAX_RESULT_E kvax_crypto_md_final(KVAX_CRYPTO_HANDLE ctx, void* digest);
KVAX_RESULT_E kvax_crypto_md_deinit(KVAX_CRYPTO_HANDLE ctx);
// Returns `digest`, or null on failure. A program always passes a buffer of its own.
uint8_t* kvax_crypto_md(uint32_t type, const void* data, uint32_t length, void* digest);

// ---- HMAC and CMAC

KVAX_RESULT_E kvax_crypto_hmac_init(KVAX_CRYPTO_HANDLE* ctx);
KVAX_RESULT_E kvax_crypto_hmac_setup(KVAX_CRYPTO_HANDLE ctx, uint32_t type, const void* key,
                                     uint32_t key_length);
KVAX_RESULT_E kvax_crypto_hmac_update(KVAX_CRYPTO_HANDLE ctx, const void* data, uint32_t length);
KVAX_RESULT_E kvax_crypto_hmac_final(KVAX_CRYPTO_HANDLE ctx, void* mac);
// The next final starts the key's next message; nothing is sent.
KVAX_RESULT_E kvax_crypto_hmac_reset(KVAX_CRYPTO_HANDLE ctx);
KVAX_RESULT_E kvax_crypto_hmac_deinit(KVAX_CRYPTO_HANDLE ctx);
uint8_t* kvax_crypto_hmac(uint32_t type, const void* key, uint32_t key_length, const void* input,
                          uint32_t input_length, void* mac);

KVAX_RESULT_E kvax_crypto_cmac_init(KVAX_CRYPTO_HANDLE* ctx);
KVAX_RESULT_E kvax_crypto_cmac_setup(KVAX_CRYPTO_HANDLE ctx, const void* key, uint32_t key_length);
KVAX_RESULT_E kvax_crypto_cmac_update(KVAX_CRYPTO_HANDLE ctx, const void* data, uint32_t length);
KVAX_RESULT_E kvax_crypto_cmac_final(KVAX_CRYPTO_HANDLE ctx, void* mac);
KVAX_RESULT_E kvax_crypto_cmac_reset(KVAX_CRYPTO_HANDLE ctx);
KVAX_RESULT_E kvax_crypto_cmac_deinit(KVAX_CRYPTO_HANDLE ctx);
uint8_t* kvax_crypto_cmac(uint32_t variant, const void* key, uint32_t key_length, const void* input,
                          uint32_t input_length, void* mac);

// ---- AES, DES and 3DES. Data lengths are whole blocks.

KVAX_RESULT_E kvax_crypto_aes_init(KVAX_CRYPTO_HANDLE* ctx);
KVAX_RESULT_E kvax_crypto_aes_deinit(KVAX_CRYPTO_HANDLE ctx);
KVAX_RESULT_E kvax_crypto_aes_generate_key(KVAX_CRYPTO_HANDLE ctx, uint32_t key_bits);
// A blob does not say its key's size: an AES-192 key comes back as an AES-256 one.
KVAX_RESULT_E kvax_crypto_aes_keyblob_import(KVAX_CRYPTO_HANDLE ctx, const void* blob,
                                             uint32_t length);
// With a null blob, asks for the length.
KVAX_RESULT_E kvax_crypto_aes_keyblob_export(KVAX_CRYPTO_HANDLE ctx, void* blob, uint32_t* length);
KVAX_RESULT_E kvax_crypto_aes_externalkey_import(KVAX_CRYPTO_HANDLE ctx, const void* key,
                                                 uint32_t length);
// One 16-byte block.
KVAX_RESULT_E kvax_crypto_aes_ecb_encdec(KVAX_CRYPTO_HANDLE ctx, uint32_t direction,
                                         const void* input, void* output);
KVAX_RESULT_E kvax_crypto_aes_cbc_encdec(KVAX_CRYPTO_HANDLE ctx, uint32_t direction,
                                         const void* input, void* output, uint32_t length,
                                         KVAX_CRYPTO_IV* iv);

KVAX_RESULT_E kvax_crypto_des_init(KVAX_CRYPTO_HANDLE* ctx, uint32_t kind);
KVAX_RESULT_E kvax_crypto_des_deinit(KVAX_CRYPTO_HANDLE ctx);
KVAX_RESULT_E kvax_crypto_des_generate_key(KVAX_CRYPTO_HANDLE ctx, uint32_t key_bits);
KVAX_RESULT_E kvax_crypto_des_externalkey_import(KVAX_CRYPTO_HANDLE ctx, const void* key);
KVAX_RESULT_E kvax_crypto_3des_2externalkey_import(KVAX_CRYPTO_HANDLE ctx, const void* key);
KVAX_RESULT_E kvax_crypto_3des_3externalkey_import(KVAX_CRYPTO_HANDLE ctx, const void* key);
// A blob does not say its key's size: a 3DES key may come back as a single DES one.
KVAX_RESULT_E kvax_crypto_des_keyblob_import(KVAX_CRYPTO_HANDLE ctx, const void* blob,
                                             uint32_t length);
KVAX_RESULT_E kvax_crypto_des_keyblob_export(KVAX_CRYPTO_HANDLE ctx, void* blob, uint32_t* length);
// One 8-byte block.
KVAX_RESULT_E kvax_crypto_des_ecb_encdec(KVAX_CRYPTO_HANDLE ctx, uint32_t direction,
                                         const void* input, void* output);
// The IV that comes back is the last ciphertext block, from which the next call goes on.
KVAX_RESULT_E kvax_crypto_des_cbc_encdec(KVAX_CRYPTO_HANDLE ctx, uint32_t direction,
                                         const void* input, void* output, uint32_t length,
                                         KVAX_CRYPTO_IV* iv);

// ---- RSA. The key length is the modulus's size in bytes. A public key travels as two number
// records of 137 bytes each: 129 bytes least significant first, the count of 32-bit digits, the
// sign. Paddings are KVAX_CRYPTO_RSA_PADDING_E.

KVAX_RESULT_E kvax_crypto_rsa_init(KVAX_CRYPTO_HANDLE* ctx, uint32_t padding, uint32_t parameter);
KVAX_RESULT_E kvax_crypto_rsa_deinit(KVAX_CRYPTO_HANDLE ctx);
KVAX_RESULT_E kvax_crypto_rsa_generate_key(KVAX_CRYPTO_HANDLE ctx, uint32_t key_length,
                                           uint32_t exponent);
// As much input as the padding allows, into key-length bytes of output.
KVAX_RESULT_E kvax_crypto_rsa_public(KVAX_CRYPTO_HANDLE ctx, const void* input, void* output);
KVAX_RESULT_E kvax_crypto_rsa_private(KVAX_CRYPTO_HANDLE ctx, const void* input, void* output);
KVAX_RESULT_E kvax_crypto_rsa_encrypt(KVAX_CRYPTO_HANDLE ctx, uint32_t mode, uint32_t length,
                                      const void* input, void* output);
KVAX_RESULT_E kvax_crypto_rsa_decrypt(KVAX_CRYPTO_HANDLE ctx, uint32_t mode,
                                      uint32_t* output_length, void* output, uint32_t capacity,
                                      const void* input);
KVAX_RESULT_E kvax_crypto_rsa_sign(KVAX_CRYPTO_HANDLE ctx, uint32_t mode, uint32_t hash_type,
                                   uint32_t hash_length, const void* hash, void* signature);
// KVAX_SUCCESS when the signature holds. `mode` is the hash type.
KVAX_RESULT_E kvax_crypto_rsa_verify(KVAX_CRYPTO_HANDLE ctx, const void* data, uint32_t data_length,
                                     uint32_t mode, uint32_t hash_length, const void* hash,
                                     const void* signature);
KVAX_RESULT_E kvax_crypto_rsa_keyblob_export(KVAX_CRYPTO_HANDLE ctx, void* blob, uint32_t* length);
KVAX_RESULT_E kvax_crypto_rsa_keyblob_import(KVAX_CRYPTO_HANDLE ctx, const void* blob,
                                             uint32_t length);
KVAX_RESULT_E kvax_crypto_rsa_public_key_export(KVAX_CRYPTO_HANDLE ctx, void* modulus,
                                                uint32_t* modulus_length, void* exponent,
                                                uint32_t* exponent_length);
KVAX_RESULT_E kvax_crypto_rsa_public_key_import(KVAX_CRYPTO_HANDLE ctx, const void* modulus,
                                                uint32_t modulus_length, const void* exponent,
                                                uint32_t exponent_length);
// Hexadecimal texts: the modulus, the primes p and q, the public and the private exponent.
KVAX_RESULT_E kvax_crypto_rsa_externalkey_import(KVAX_CRYPTO_HANDLE ctx, const void* n,
                                                 uint32_t n_length, const void* p,
                                                 uint32_t p_length, const void* q,
                                                 uint32_t q_length, const void* e,
                                                 uint32_t e_length, const void* d,
                                                 uint32_t d_length, uint32_t padding);

// ---- ECC

KVAX_RESULT_E kvax_crypto_ecc_init(KVAX_CRYPTO_HANDLE* ctx, uint32_t curve);
KVAX_RESULT_E kvax_crypto_ecc_deinit(KVAX_CRYPTO_HANDLE ctx);
// Hexadecimal texts; the cofactor is a 4-byte number.
KVAX_RESULT_E kvax_crypto_ecc_dp_init(KVAX_CRYPTO_HANDLE ctx, const char* p, const char* a,
                                      const char* b, const char* gx, const char* gy, const char* n,
                                      const void* cofactor);
// One component: 0 p, 1 a, 2 b, 3 Gx, 4 Gy, 5 n, 6 the cofactor.
KVAX_RESULT_E kvax_crypto_ecc_dp_import(KVAX_CRYPTO_HANDLE ctx, uint8_t index, uint32_t length,
                                        const char* text);
KVAX_RESULT_E kvax_crypto_ecc_keypair_generate(KVAX_CRYPTO_HANDLE ctx);
KVAX_RESULT_E kvax_crypto_ecdsa_sign(KVAX_CRYPTO_HANDLE ctx, const void* hash, uint32_t hash_length,
                                     void* signature, uint32_t capacity);
// With a null key, the context's own.
KVAX_RESULT_E kvax_crypto_ecdsa_verify(KVAX_CRYPTO_HANDLE ctx, const void* hash,
                                       uint32_t hash_length,
                                       const KVAX_CRYPTO_ECC_PUBLIC_KEY* public_key,
                                       const void* signature, uint32_t signature_length);
// With a null secret, asks for the length.
KVAX_RESULT_E kvax_crypto_ecdh_shared_key_derive(KVAX_CRYPTO_HANDLE ctx, void* secret,
                                                 uint16_t* length,
                                                 const KVAX_CRYPTO_ECC_PUBLIC_KEY* peer);
KVAX_RESULT_E kvax_crypto_ecc_keyblob_export(KVAX_CRYPTO_HANDLE ctx, void* blob, uint16_t* length);
KVAX_RESULT_E kvax_crypto_ecc_keyblob_import(KVAX_CRYPTO_HANDLE ctx, const void* blob,
                                             uint32_t length);
KVAX_RESULT_E kvax_crypto_ecc_public_key_export(KVAX_CRYPTO_HANDLE ctx,
                                                KVAX_CRYPTO_ECC_PUBLIC_KEY* public_key);
KVAX_RESULT_E kvax_crypto_ecc_public_key_import(KVAX_CRYPTO_HANDLE ctx,
                                                const KVAX_CRYPTO_ECC_PUBLIC_KEY* public_key);
KVAX_RESULT_E kvax_crypto_ecc_private_key_import(KVAX_CRYPTO_HANDLE ctx, const void* key,
                                                 uint16_t length);

KVAX_END_DECLS
