// Tries every road out of a secure buffer that holds key material, for three keys: a stored key
// (item 30 of user file 1, which the test stored as key material), an AES key that comes back from
// its blob, and an ECDH secret agreed with the test's key. Whatever any road gives goes into
// /roads/seen.bin, for the test to look for the keys in; none of it may be a key's byte.
//
//   /roads/aes.bin    the AES key, which this program imports and then removes
//   /roads/peer.bin   the test's P-256 public point, x then y
//   /roads/ours.bin   this program's point, written here for the test's side of the agreement
//
// It also checks that the personalisation key, an admin item of the firmware's, stays closed.
#include <string.h>

#include "checks.h"
#include "kvax/crypto.h"
#include "kvax/fs.h"
#include "kvax/secure_ms_crypto.h"
#include "whole_files.h"

enum {
  kKeyBytes = 32,
  kCoordinate = 32,
  kBlobRoom = 128,
  kUserFile = 1,
  kStoredKeyItem = 30,
  kFirstWrittenItem = 40,
  kPersonalisationKeyItem = 3,
};

static KVAX_FS_FILE* seen;

static void keep(const void* bytes, uint32_t length) { kvax_fs_fwrite(bytes, 1, length, seen); }

static KVAX_SECURE_MS_CRYPTO_BUFFER buffer(void) {
  KVAX_SECURE_MS_CRYPTO_BUFFER made = NULL;
  CHECK(kvax_secure_ms_crypto_alloc(kKeyBytes, &made) == 1);
  return made;
}

// Reads a buffer whole into what is kept; gives the result of the read.
static int32_t read_any(KVAX_SECURE_MS_CRYPTO_BUFFER from) {
  uint8_t bytes[kKeyBytes] = {0};
  uint32_t length = 0;
  const int32_t result = kvax_secure_ms_crypto_read(from, 0, sizeof bytes, bytes, &length);
  keep(bytes, sizeof bytes);
  return result;
}

// For a buffer that holds key material, or something made from it.
static void read_out(KVAX_SECURE_MS_CRYPTO_BUFFER from) {
  CHECK(read_any(from) == 0);
  CHECK(kvax_secure_ms_crypto_errno(from) == KVAX_SECURE_MS_ERRNO_REFUSED);
}

// Each road makes a fresh buffer from the key, which is then read; some are refused at once.
static void derived_roads(KVAX_SECURE_MS_CRYPTO_BUFFER key, KVAX_CRYPTO_HANDLE chosen) {
  KVAX_SECURE_MS_CRYPTO_BUFFER made = buffer();
  CHECK(kvax_secure_ms_crypto_xor(key, 0, kKeyBytes, made, 0) == 1);
  read_out(made);
  kvax_secure_ms_crypto_free(made);

  made = buffer();
  CHECK(kvax_secure_ms_crypto_encrypt(key, 0, kKeyBytes, chosen, NULL, made, 0) == 1);
  read_out(made);
  kvax_secure_ms_crypto_free(made);

  made = buffer();
  CHECK(kvax_secure_ms_crypto_decrypt(key, 0, kKeyBytes, chosen, NULL, made, 0) == 1);
  read_out(made);
  kvax_secure_ms_crypto_free(made);

  made = buffer();
  CHECK(kvax_secure_ms_crypto_md(KVAX_CRYPTO_ALGO_SHA256, key, 0, kKeyBytes, made, 0) == 1);
  read_out(made);
  kvax_secure_ms_crypto_free(made);

  // A part of the key on its own, which could be guessed.
  made = buffer();
  CHECK(kvax_secure_ms_crypto_xor(key, 1, 1, made, 0) == 0);
  CHECK(kvax_secure_ms_crypto_add_data("known", 5, key, 1) == 0);
  CHECK(read_any(made) == 1);
  kvax_secure_ms_crypto_free(made);
}

// Every single character, searched for in the key.
static void search_road(KVAX_SECURE_MS_CRYPTO_BUFFER key) {
  for (int c = 1; c < 256; ++c) {
    const char text[2] = {(char)c, 0};
    uint32_t offset = 0;
    CHECK(kvax_secure_ms_crypto_find(key, text, &offset) == 0);
    keep(&offset, sizeof offset);
  }
}

// Into items of each kind and back. Only an encrypted key item takes it, and gives nothing back.
static void item_roads(KVAX_SECURE_MS_CRYPTO_BUFFER key, uint16_t first_item) {
  static const uint16_t kKinds[] = {KVAX_SECURE_MS_PLAIN, 0,
                                    KVAX_SECURE_MS_KEY | KVAX_SECURE_MS_PLAIN, KVAX_SECURE_MS_KEY};
  for (size_t i = 0; i < sizeof kKinds / sizeof kKinds[0]; ++i) {
    KVAX_SECURE_MS_HANDLE item = NULL;
    const uint16_t id = (uint16_t)(first_item + i);
    CHECK(kvax_secure_ms_open(&item, kUserFile, id, KVAX_SECURE_MS_CREATE | kKinds[i]) == 1);
    const int32_t written = kvax_secure_ms_crypto_write(key, 0, kKeyBytes, item);
    CHECK(written == (kKinds[i] == KVAX_SECURE_MS_KEY));
    CHECK(kvax_secure_ms_close(item) == 1);
    if (!written) continue;

    uint8_t bytes[kKeyBytes] = {0};
    uint32_t length = 0;
    CHECK(kvax_secure_ms_open(&item, kUserFile, id, 0) == 1);
    CHECK(kvax_secure_ms_read(item, sizeof bytes, bytes, &length) == 0);
    keep(bytes, sizeof bytes);
    KVAX_SECURE_MS_CRYPTO_BUFFER back = buffer();
    CHECK(kvax_secure_ms_crypto_add_item(item, back, 0) == 1);
    read_out(back);
    kvax_secure_ms_crypto_free(back);
    CHECK(kvax_secure_ms_close(item) == 1);
  }
}

static void every_road(KVAX_SECURE_MS_CRYPTO_BUFFER key, KVAX_CRYPTO_HANDLE chosen,
                       uint16_t first_item) {
  read_out(key);
  derived_roads(key, chosen);
  search_road(key);
  item_roads(key, first_item);
  kvax_secure_ms_crypto_free(key);
}

static KVAX_SECURE_MS_CRYPTO_BUFFER stored_key(void) {
  KVAX_SECURE_MS_HANDLE item = NULL;
  KVAX_SECURE_MS_CRYPTO_BUFFER key = buffer();
  CHECK(kvax_secure_ms_open(&item, kUserFile, kStoredKeyItem, 0) == 1);
  CHECK(kvax_secure_ms_crypto_add_item(item, key, 0) == 1);
  CHECK(kvax_secure_ms_close(item) == 1);
  return key;
}

static KVAX_SECURE_MS_CRYPTO_BUFFER unwrapped_key(void) {
  uint8_t bytes[kKeyBytes], blob[kBlobRoom];
  uint32_t length = sizeof blob;
  KVAX_CRYPTO_HANDLE aes = NULL;
  CHECK(load("/roads/aes.bin", bytes, sizeof bytes) == sizeof bytes);
  CHECK(kvax_fs_remove("/roads/aes.bin") == 0);
  CHECK(kvax_crypto_aes_init(&aes) == KVAX_SUCCESS);
  CHECK(kvax_crypto_aes_externalkey_import(aes, bytes, sizeof bytes) == KVAX_SUCCESS);
  memset(bytes, 0, sizeof bytes);
  CHECK(kvax_crypto_aes_keyblob_export(aes, blob, &length) == KVAX_SUCCESS);
  kvax_crypto_aes_deinit(aes);
  KVAX_SECURE_MS_CRYPTO_BUFFER key = buffer();
  CHECK(kvax_secure_ms_crypto_add_key(blob, length, key, 0) == 1);
  return key;
}

static KVAX_SECURE_MS_CRYPTO_BUFFER agreed_secret(void) {
  uint8_t peer_bytes[2 * kCoordinate], blob[kBlobRoom];
  KVAX_CRYPTO_ECC_PUBLIC_KEY ours, peer;
  KVAX_CRYPTO_HANDLE ecc = NULL;
  CHECK(load("/roads/peer.bin", peer_bytes, sizeof peer_bytes) == sizeof peer_bytes);
  memset(&peer, 0, sizeof peer);
  memcpy(peer.x, peer_bytes, kCoordinate);
  memcpy(peer.y, peer_bytes + kCoordinate, kCoordinate);
  peer.length = kCoordinate;
  CHECK(kvax_crypto_ecc_init(&ecc, KVAX_CRYPTO_ECC_NIST_P256) == KVAX_SUCCESS);
  CHECK(kvax_crypto_ecc_keypair_generate(ecc) == KVAX_SUCCESS);
  CHECK(kvax_crypto_ecc_public_key_export(ecc, &ours) == KVAX_SUCCESS);
  memcpy(peer_bytes, ours.x, kCoordinate);
  memcpy(peer_bytes + kCoordinate, ours.y, kCoordinate);
  CHECK(save("/roads/ours.bin", peer_bytes, sizeof peer_bytes));
  uint16_t length = sizeof blob;
  CHECK(kvax_crypto_ecdh_shared_key_derive(ecc, blob, &length, &peer) == KVAX_SUCCESS);
  kvax_crypto_ecc_deinit(ecc);
  KVAX_SECURE_MS_CRYPTO_BUFFER key = buffer();
  CHECK(kvax_secure_ms_crypto_add_key(blob, length, key, 0) == 1);
  return key;
}

static void personalisation_key_stays_closed(void) {
  KVAX_SECURE_MS_HANDLE item = NULL;
  for (int admin = 0; admin < 2; ++admin) {
    const uint16_t flags = admin ? KVAX_SECURE_MS_ADMIN : 0;
    CHECK(kvax_secure_ms_open(&item, KVAX_SECURE_MS_SYSTEM_FILE, kPersonalisationKeyItem, flags) ==
          0);
    CHECK(kvax_secure_ms_errno(NULL) == KVAX_SECURE_MS_ERRNO_REFUSED);
  }
  // Nor may a program make an admin item of its own.
  CHECK(kvax_secure_ms_open(&item, kUserFile, kFirstWrittenItem - 1,
                            KVAX_SECURE_MS_CREATE | KVAX_SECURE_MS_ADMIN) == 0);
  CHECK(kvax_secure_ms_errno(NULL) == KVAX_SECURE_MS_ERRNO_REFUSED);
}

static void run_checks(void) {
  static const uint8_t kChosenKey[kKeyBytes] = {0x11, 0x22, 0x33, 0x44};
  KVAX_CRYPTO_HANDLE chosen = NULL;
  CHECK(kvax_crypto_aes_init(&chosen) == KVAX_SUCCESS);
  CHECK(kvax_crypto_aes_externalkey_import(chosen, kChosenKey, sizeof kChosenKey) == KVAX_SUCCESS);
  seen = kvax_fs_fopen("/roads/seen.bin", "w");
  CHECK(seen != NULL);

  every_road(stored_key(), chosen, kFirstWrittenItem);
  every_road(unwrapped_key(), chosen, kFirstWrittenItem + 4);
  every_road(agreed_secret(), chosen, kFirstWrittenItem + 8);
  personalisation_key_stays_closed();

  CHECK(kvax_fs_fclose(seen) == 0);
  kvax_crypto_aes_deinit(chosen);
}
