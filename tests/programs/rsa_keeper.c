// Keeps an RSA key across restarts as its blob. The first start generates a 1024-bit key and writes
// the blob and the public key; every later start imports the blob and signs the SHA-256 digest of
// a fixed message, for the test to verify outside the module.
//
//   /rsa/key.blob       the blob, which only this module can open
//   /rsa/public.bin     the modulus, most significant byte first
//   /rsa/signature.bin  PKCS #1 v1.5, as long as the modulus
#include <string.h>

#include "checks.h"
#include "kvax/crypto.h"
#include "kvax/fs.h"
#include "whole_files.h"

enum {
  kKeyBytes = 128,
  kPublicExponent = 65537,
  kNumberRecordBytes = 137,  // 129 bytes least significant first, the digit count, the sign
  kSha256Bytes = 32,
  kBlobCapacity = 2048,
  kPrivateKey = 1,
};

static const char kFolder[] = "/rsa";
static const char kBlobFile[] = "/rsa/key.blob";
static const char kPublicFile[] = "/rsa/public.bin";
static const char kSignatureFile[] = "/rsa/signature.bin";
static const char kMessage[] = "signed with a key that outlived a restart";

static uint8_t blob[kBlobCapacity];

static void generate_and_keep(KVAX_CRYPTO_HANDLE rsa) {
  uint8_t modulus[kNumberRecordBytes], exponent[kNumberRecordBytes], public_key[kKeyBytes];
  uint32_t modulus_length = sizeof modulus, exponent_length = sizeof exponent;
  uint32_t blob_length = sizeof blob;
  CHECK(kvax_crypto_rsa_generate_key(rsa, kKeyBytes, kPublicExponent) == KVAX_SUCCESS);
  CHECK(kvax_crypto_rsa_keyblob_export(rsa, blob, &blob_length) == KVAX_SUCCESS);
  CHECK(kvax_crypto_rsa_public_key_export(rsa, modulus, &modulus_length, exponent,
                                          &exponent_length) == KVAX_SUCCESS);
  for (int i = 0; i < kKeyBytes; ++i) public_key[i] = modulus[kKeyBytes - 1 - i];
  kvax_fs_mkdir(kFolder, 0660);
  CHECK(save(kPublicFile, public_key, sizeof public_key));
  CHECK(save(kBlobFile, blob, blob_length));
  KVAX_LOG("RSA KEY KEPT");
}

static void import_and_sign(KVAX_CRYPTO_HANDLE rsa, uint32_t blob_length) {
  uint8_t digest[kSha256Bytes], signature[kKeyBytes];
  CHECK(kvax_crypto_rsa_keyblob_import(rsa, blob, blob_length) == KVAX_SUCCESS);
  CHECK(kvax_crypto_md(KVAX_CRYPTO_ALGO_SHA256, kMessage, strlen(kMessage), digest) == digest);
  CHECK(kvax_crypto_rsa_sign(rsa, kPrivateKey, KVAX_CRYPTO_ALGO_SHA256, sizeof digest, digest,
                             signature) == KVAX_SUCCESS);
  CHECK(save(kSignatureFile, signature, sizeof signature));
  KVAX_LOG("RSA SIGNED");
}

static void run_checks(void) {
  KVAX_CRYPTO_HANDLE rsa;
  CHECK(kvax_crypto_rsa_init(&rsa, KVAX_CRYPTO_RSA_PKCS1_V15, 0) == KVAX_SUCCESS);
  const uint32_t blob_length = load(kBlobFile, blob, sizeof blob);
  if (blob_length == 0) {
    generate_and_keep(rsa);
  } else {
    import_and_sign(rsa, blob_length);
  }
  CHECK(kvax_crypto_rsa_deinit(rsa) == KVAX_SUCCESS);
  memset(blob, 0, sizeof blob);
}
