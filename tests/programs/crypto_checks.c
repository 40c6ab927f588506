// The crypto family from inside a program: published values, chaining, and handles that are not
// the program's to use.
#include <string.h>

#include "checks.h"
#include "kvax/crypto.h"
#include "kvax/rm.h"

static const uint8_t kAbcDigest[32] = {
    0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
    0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};

// RFC 4231, case 2.
static const uint8_t kJefeMac[32] = {
    0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24, 0x26, 0x08, 0x95, 0x75, 0xc7,
    0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27, 0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43};

// SP 800-38A, F.2.1: two blocks of AES-128-CBC.
static const uint8_t kAesKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                    0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
static const uint8_t kPlain[32] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e,
                                   0x11, 0x73, 0x93, 0x17, 0x2a, 0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03,
                                   0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51};
static const uint8_t kCipher[32] = {
    0x76, 0x49, 0xab, 0xac, 0x81, 0x19, 0xb2, 0x46, 0xce, 0xe9, 0x8e, 0x9b, 0x12, 0xe9, 0x19, 0x7d,
    0x50, 0x86, 0xcb, 0x9b, 0x50, 0x72, 0x19, 0xee, 0x95, 0xdb, 0x11, 0x3a, 0x91, 0x76, 0x78, 0xb2};

static void check_digests(void) {
  uint8_t digest[32] = {0};
  KVAX_CRYPTO_HANDLE md;
  CHECK(kvax_crypto_md(KVAX_CRYPTO_ALGO_SHA256, "abc", 3, digest) == digest);
  CHECK(memcmp(digest, kAbcDigest, sizeof digest) == 0);
  memset(digest, 0, sizeof digest);
  CHECK(kvax_crypto_md_init(&md) == KVAX_SUCCESS);
  CHECK(kvax_crypto_md_setup(md, KVAX_CRYPTO_ALGO_SHA256) == KVAX_SUCCESS);
  CHECK(kvax_crypto_md_update(md, "a", 1) == KVAX_SUCCESS);
  CHECK(kvax_crypto_md_update(md, "bc", 2) == KVAX_SUCCESS);
  CHECK(kvax_crypto_md_final(md, digest) == KVAX_SUCCESS);
  CHECK(memcmp(digest, kAbcDigest, sizeof digest) == 0);
  CHECK(kvax_crypto_md_deinit(md) == KVAX_SUCCESS);
  // Gone, and never anything else.
  CHECK(kvax_crypto_md_update(md, "a", 1) == KVAX_BAD_ARGUMENT);
  CHECK(kvax_crypto_md_deinit(md) == KVAX_BAD_ARGUMENT);
  CHECK(kvax_crypto_md_setup((KVAX_CRYPTO_HANDLE)(uintptr_t)12345, 6) == KVAX_FAILURE);

  uint8_t mac[32] = {0};
  const char* message = "what do ya want for nothing?";
  CHECK(kvax_crypto_hmac(KVAX_CRYPTO_ALGO_SHA256, "Jefe", 4, message, strlen(message), mac) == mac);
  CHECK(memcmp(mac, kJefeMac, sizeof mac) == 0);
  uint8_t random[16] = {0};
  CHECK(kvax_crypto_prng_get_data(random, sizeof random) == sizeof random);
}

static void check_aes(void) {
  KVAX_CRYPTO_HANDLE aes;
  KVAX_CRYPTO_IV iv;
  uint8_t out[32] = {0};
  for (int i = 0; i < 16; ++i) iv.bytes[i] = (uint8_t)i;
  CHECK(kvax_crypto_aes_init(&aes) == KVAX_SUCCESS);
  CHECK(kvax_crypto_aes_externalkey_import(aes, kAesKey, 20) == KVAX_BAD_ARGUMENT);
  CHECK(kvax_crypto_aes_externalkey_import(aes, kAesKey, sizeof kAesKey) == KVAX_SUCCESS);
  CHECK(kvax_crypto_aes_cbc_encdec(aes, KVAX_CRYPTO_ENCRYPT, kPlain, out, 16, &iv) == KVAX_SUCCESS);
  CHECK(kvax_crypto_aes_cbc_encdec(aes, KVAX_CRYPTO_ENCRYPT, kPlain + 16, out + 16, 16, &iv) ==
        KVAX_SUCCESS);
  CHECK(memcmp(out, kCipher, sizeof out) == 0);
  CHECK(kvax_crypto_get_algo(aes) == KVAX_CRYPTO_ALGO_AES);
  CHECK(kvax_crypto_aes_deinit(aes) == KVAX_SUCCESS);
}

static void check_ecdsa(void) {
  KVAX_CRYPTO_HANDLE ecc;
  uint8_t signature[64];
  CHECK(kvax_crypto_ecc_init(&ecc, KVAX_CRYPTO_ECC_NIST_P256) == KVAX_SUCCESS);
  CHECK(kvax_crypto_ecc_keypair_generate(ecc) == KVAX_SUCCESS);
  CHECK(kvax_crypto_ecdsa_sign(ecc, kAbcDigest, 32, signature, 64) == KVAX_SUCCESS);
  CHECK(kvax_crypto_ecdsa_verify(ecc, kAbcDigest, 32, NULL, signature, 64) == KVAX_SUCCESS);
  signature[5] ^= 1;
  CHECK(kvax_crypto_ecdsa_verify(ecc, kAbcDigest, 32, NULL, signature, 64) == KVAX_FAILURE);
  CHECK(kvax_crypto_ecc_deinit(ecc) == KVAX_SUCCESS);
}

// The family's record: a size, then the arguments in word-sized fields.
typedef struct {
  uint16_t size;
  uintptr_t at[12];
} Arguments;

typedef struct {
  uint16_t size;
  uint16_t padding;
  int8_t result;
  uint8_t reserved[11];
} ByteResponse;

// Only the low 8 bits of a subfamily count: 261 creates a digest context as 5 does, and the answer
// tells that the firmware knows no sizes for 261.
static void check_subfamily_low_byte(void) {
  enum { kMdInitAbove256 = 256 + 5, kUnusedAbove256 = 256 + 2, kHandleValue = 0x5a5a01 };
  Arguments arguments = {.size = sizeof arguments, .at = {kHandleValue}};
  ByteResponse response = {.size = sizeof response};
  KVAX_RM_REQUEST record = {.family = KVAX_RM_FAMILY_CRYPTO,
                            .subfamily = kMdInitAbove256,
                            .request = &arguments,
                            .response = &response};
  CHECK(kvax_rm_request(&record) == KVAX_REQIND_ERROR_TOO_LARGE);
  CHECK(response.result == KVAX_SUCCESS);
  const KVAX_CRYPTO_HANDLE md = (KVAX_CRYPTO_HANDLE)(uintptr_t)kHandleValue;
  CHECK(kvax_crypto_md_setup(md, KVAX_CRYPTO_ALGO_SHA256) == KVAX_SUCCESS);
  uint8_t digest[32] = {0};
  CHECK(kvax_crypto_md_update(md, "abc", 3) == KVAX_SUCCESS);
  CHECK(kvax_crypto_md_final(md, digest) == KVAX_SUCCESS);
  CHECK(memcmp(digest, kAbcDigest, sizeof digest) == 0);
  CHECK(kvax_crypto_md_deinit(md) == KVAX_SUCCESS);

  // Subfamilies 2 and 3 are not served, however they are reached.
  record.subfamily = kUnusedAbove256;
  CHECK(kvax_rm_request(&record) == KVAX_REQIND_ERROR_NOT_SERVED);
}

static void run_checks(void) {
  check_subfamily_low_byte();
  check_digests();
  check_aes();
  check_ecdsa();
}
