// A program that works with a stored key in the secure world's buffers: it hashes the key and
// ciphers with it, matching openssl, but can read neither the key nor its digest, which is key
// material too; the digest is checked by storing it as a comparable item. The test stores the key
// (AES-256, SP 800-38A) as item 30 of user file 1, as key material.
#include <string.h>

#include "checks.h"
#include "kvax/secure_ms_crypto.h"

// openssl dgst -sha256 of the key.
static const uint8_t kKeyDigest[32] = {
    0xb9, 0x3c, 0x72, 0xb7, 0x4b, 0xc8, 0x48, 0x7d, 0x29, 0x82, 0x70, 0x05, 0xf8, 0x0d, 0x63, 0x59,
    0x18, 0xf9, 0x1b, 0xc2, 0x2b, 0x14, 0xd7, 0xed, 0x05, 0x71, 0x4d, 0x58, 0xf9, 0x67, 0x02, 0xdd};

// openssl enc -aes-256-cbc -nopad of "sixteen byte msg" with the key and the IV 00 01 ... 0f.
static const uint8_t kCipher[16] = {0x0a, 0x15, 0x1f, 0x5f, 0xd4, 0x36, 0xf6, 0x95,
                                    0x07, 0xb9, 0xb8, 0x78, 0xad, 0xbc, 0xeb, 0xe2};

static void run_checks(void) {
  KVAX_SECURE_MS_HANDLE item;
  KVAX_SECURE_MS_CRYPTO_BUFFER key, digest, data, out;
  KVAX_CRYPTO_HANDLE aes;
  uint8_t bytes[32] = {0};
  uint8_t iv[16];
  uint32_t length = 0;
  for (int i = 0; i < 16; ++i) iv[i] = (uint8_t)i;

  CHECK(kvax_secure_ms_open(&item, 1, 30, 0) == 1);
  CHECK(kvax_secure_ms_read(item, sizeof bytes, bytes, &length) == 0);
  CHECK(kvax_secure_ms_errno(item) == KVAX_SECURE_MS_ERRNO_REFUSED);
  CHECK(kvax_secure_ms_crypto_alloc(32, &key) == 1);
  CHECK(kvax_secure_ms_crypto_alloc(32, &digest) == 1);
  CHECK(kvax_secure_ms_crypto_alloc(16, &data) == 1);
  CHECK(kvax_secure_ms_crypto_alloc(16, &out) == 1);

  CHECK(kvax_secure_ms_crypto_add_item(item, key, 0) == 1);
  CHECK(kvax_secure_ms_crypto_read(key, 0, 32, bytes, &length) == 0);
  CHECK(kvax_secure_ms_crypto_md(KVAX_CRYPTO_ALGO_SHA256, key, 0, 32, digest, 0) == 1);
  CHECK(kvax_secure_ms_crypto_read(digest, 0, 32, bytes, &length) == 0);
  CHECK(kvax_secure_ms_crypto_errno(digest) == KVAX_SECURE_MS_ERRNO_REFUSED);
  KVAX_SECURE_MS_HANDLE kept;
  CHECK(kvax_secure_ms_open(
            &kept, 1, 31, KVAX_SECURE_MS_CREATE | KVAX_SECURE_MS_KEY | KVAX_SECURE_MS_COMPARABLE) ==
        1);
  CHECK(kvax_secure_ms_crypto_write(digest, 0, 32, kept) == 1);
  CHECK(kvax_secure_ms_compare(kept, kKeyDigest, sizeof kKeyDigest) == 1);
  CHECK(kvax_secure_ms_close(kept) == 1);

  CHECK(kvax_crypto_aes_init(&aes) == KVAX_SUCCESS);
  CHECK(kvax_secure_ms_crypto_import(item, aes, 0) == 1);
  CHECK(kvax_secure_ms_crypto_add_data("sixteen byte msg", 16, data, 0) == 1);
  CHECK(kvax_secure_ms_crypto_encrypt(data, 0, 16, aes, iv, out, 0) == 1);
  CHECK(kvax_secure_ms_crypto_read(out, 0, 16, bytes, &length) == 1 && length == 16);
  CHECK(memcmp(bytes, kCipher, sizeof kCipher) == 0);

  // Objects of the wrong family are no objects at all.
  CHECK(kvax_secure_ms_crypto_add_item((KVAX_SECURE_MS_HANDLE)aes, key, 0) == 0);
  CHECK(kvax_secure_ms_crypto_md(KVAX_CRYPTO_ALGO_SHA256, (KVAX_SECURE_MS_CRYPTO_BUFFER)item, 0, 32,
                                 digest, 0) == 0);

  CHECK(kvax_crypto_aes_deinit(aes) == KVAX_SUCCESS);
  CHECK(kvax_secure_ms_crypto_free(key) == 1);
  CHECK(kvax_secure_ms_crypto_free(digest) == 1);
  CHECK(kvax_secure_ms_crypto_free(data) == 1);
  CHECK(kvax_secure_ms_crypto_free(out) == 1);
  CHECK(kvax_secure_ms_close(item) == 1);
}
