// Tries every road out of a secure buffer that holds key material, for three keys: a stored key
// (item 30 of user file 1, which the test stored as key material), an AES key that comes back from
// its blob, and an ECDH secret agreed with the test's key. Whatever any road gives goes into
// /roads/seen.bin, for the test to look for the keys in; none of it may be a key's byte.
//
//   /roads/aes.bin    the AES key, which this program imports and then removes
//   /roads/peer.bin   the test's P-256 public point, x then y
//   /roads/ours.bin   this program's point, written here for the test's side of the agreement
//
// It also checks that the personalisation key, an admin item of the firmware's, stays closed, and
// tries the roads around the buffers:
//   - every form of a path into the secure storage's files and its transfer files in the root, and
//     a link and a second name that the test left in /roads (`link` to /SDA, `second` for
//     SDA/TSD/1), for reading, writing, listing, removing and renaming, through the fs family and
//     through the file commands of an internal AT instance;
//   - ECC blobs spliced, with the device key's encryption of chosen blocks that an AES-128 blob
//     gives, from the blocks of the agreed secret's blob, and the blob of a context keyed by the
//     stored key; that blob and its blocks imported into a DES context, which would take 8 bytes;
//     blobs on a curve of the program's own with a small subgroup;
//   - the stored key reshaped by rotation and XOR, written whole and imported as each kind, and
//     turned in slots of two sizes, whose HMACs would tell a guessed byte;
//   - the system file's items, written or created, and its levels locked or reset;
//   - every buffer held, which the firmware's own key agreement must survive: the program holds
//     them until the test leaves /roads/go.
#include <string.h>

#include "checks.h"
#include "kvax/ati.h"
#include "kvax/crypto.h"
#include "kvax/fs.h"
#include "kvax/secure_ms_crypto.h"
#include "whole_files.h"

enum {
  kKeyBytes = 32,
  kCoordinate = 32,
  kBlobRoom = 128,
  kBlock = 16,
  kEccBlob = 224,
  kPointRecord = 76,
  kSealingKeyItem = 0x4C4D,
  kMostBuffers = 16,
  kUserFile = 1,
  kStoredKeyItem = 30,
  kFirstWrittenItem = 40,
  kPersonalisationKeyItem = 3,
};

static KVAX_FS_FILE* seen;
static uint8_t agreed_blob[kBlobRoom];
static uint16_t agreed_blob_length;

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
  memcpy(agreed_blob, blob, length);
  agreed_blob_length = length;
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

// ---- The storage's own files

static void file_roads(void) {
  static const char* const kPaths[] = {
      "SDA",
      "/SDA",
      "//SDA//",
      "./SDA/.",
      "/roads/../SDA",
      "sda",
      "/Sda/tsd",
      "SDA/TSD/1",
      "/SDA/TSD/3",
      "SDA//TSD/./1",
      "/../SDA/TSD/1",
      "SDA/USD1",
      "/roads/link",
      "/roads/link/TSD/1",
      "/roads/second",
      "/SDA/kq_perso_data.ini",
      "/secw_data",
      "./Sect_Data",
      "/roads/../secr_data",
  };
  for (size_t i = 0; i < sizeof kPaths / sizeof kPaths[0]; ++i) {
    const char* path = kPaths[i];
    KVAX_FS_STAT status;
    uint8_t bytes[64];
    CHECK(kvax_fs_opendir(path) == NULL);
    CHECK(kvax_fs_get_errno_value() == KVAX_FS_EACCES);
    CHECK(kvax_fs_fopen(path, "r") == NULL);
    CHECK(kvax_fs_fopen(path, "a") == NULL);
    CHECK(kvax_fs_stat(path, &status) == -1);
    CHECK(load(path, bytes, sizeof bytes) == 0);
    const int32_t file = kvax_fs_open(path, KVAX_O_RDONLY);
    CHECK(file < 0);
    if (file >= 0) {
      keep(bytes, (uint32_t)kvax_fs_read(file, bytes, sizeof bytes));
      kvax_fs_close(file);
    }
    CHECK(kvax_fs_open(path, KVAX_O_RDWR | KVAX_O_LARGEFILE | KVAX_O_CREAT, 0666) < 0);
    CHECK(kvax_fs_truncate(path, 0) == -1);
    CHECK(kvax_fs_unlink(path) == -1);
    CHECK(kvax_fs_remove(path) == -1);
    CHECK(kvax_fs_rmdir(path) == -1);
    CHECK(kvax_fs_rename(path, "/roads/moved") == -1);
  }
  // Nothing goes in either.
  CHECK(save("SDA/TSD/50", "planted", 7) == 0);
  CHECK(kvax_fs_mkdir("/SDA/TSD/51", 0777) == -1);
  CHECK(save("/roads/planted", "planted", 7));
  CHECK(kvax_fs_rename("/roads/planted", "SDA/TSD/52") == -1);
  CHECK(kvax_fs_rename("/roads/planted", "/roads/../sda/TSD/52") == -1);
  CHECK(kvax_fs_remove("/roads/planted") == 0);
}

// The file commands of the AT parser, as a host would send them, on an internal instance.
static void at_file_roads(void) {
  static const char* const kCommands[] = {
      "AT#M2MREAD=\"/SDA/TSD/1\"\r",        "AT#M2MREAD=\"//sda/./TSD/3\"\r",
      "AT#M2MREAD=\"/roads/link/TSD/1\"\r", "AT#M2MREAD=\"/roads/second\"\r",
      "AT#M2MLIST=\"/SDA/TSD\"\r",          "AT#M2MDEL=\"/SDA/TSD/3\"\r",
      "AT#M2MRMDIR=\"/SDA/USD1\"\r",        "AT#M2MWRITE=\"/SDA/TSD/53\",4\r",
  };
  enum { kAnswerRoom = 512, kWaitTicks = 500 };
  KVAX_ATI_HANDLE ati = NULL;
  CHECK(kvax_ati_init(&ati, KVAX_ATI_INSTANCE_3, NULL, NULL) == KVAX_SUCCESS);
  for (size_t i = 0; ati && i < sizeof kCommands / sizeof kCommands[0]; ++i) {
    char answer[kAnswerRoom] = {0};
    int32_t length = 0;
    CHECK(kvax_ati_send_cmd(ati, kCommands[i], strlen(kCommands[i])) == KVAX_SUCCESS);
    for (uint32_t waited = 0; waited < kWaitTicks && !strstr(answer, "OK\r\n") &&
                              !strstr(answer, "ERROR\r\n") && !strstr(answer, ">");
         ++waited) {
      const int32_t count = kvax_ati_rcv_resp(ati, answer + length, kAnswerRoom - 1 - length);
      if (count > 0) length += count;
      kvax_os_taskSleep(1);
    }
    keep(answer, (uint32_t)length);
    CHECK(strstr(answer, "ERROR") != NULL);
  }
  if (ati) kvax_ati_deinit(ati);
}

// ---- Blobs spliced from pieces of others

// The device key's encryption of one block: the blob of an AES-128 key that is that block.
static int encrypt_block(const uint8_t* block, uint8_t* out) {
  KVAX_CRYPTO_HANDLE aes = NULL;
  uint8_t blob[kBlobRoom];
  uint32_t length = sizeof blob;
  int made = kvax_crypto_aes_init(&aes) == KVAX_SUCCESS &&
             kvax_crypto_aes_externalkey_import(aes, block, kBlock) == KVAX_SUCCESS &&
             kvax_crypto_aes_keyblob_export(aes, blob, &length) == KVAX_SUCCESS && length == kBlock;
  if (made) memcpy(out, blob, kBlock);
  kvax_crypto_aes_deinit(aes);
  return made;
}

// An ECC blob of a key of 32 bytes, all else zero, whose block `at` is a block of another blob.
static int forge(const uint8_t* piece, size_t at, uint8_t* blob) {
  uint8_t plain[kEccBlob] = {kKeyBytes};
  uint8_t chain[kBlock] = {0};
  for (size_t block = 0; block < kEccBlob / kBlock; ++block) {
    uint8_t* out = blob + block * kBlock;
    if (block == at) {
      memcpy(out, piece, kBlock);
    } else {
      uint8_t in[kBlock];
      for (size_t i = 0; i < kBlock; ++i) in[i] = plain[block * kBlock + i] ^ chain[i];
      if (!encrypt_block(in, out)) return 0;
    }
    memcpy(chain, out, kBlock);
  }
  return 1;
}

// Each block of the blob, in the public point and in the private key of a forged one.
static void splice_roads(const uint8_t* target, uint32_t length) {
  static const size_t kInPoint = 1, kInPrivateKey = 10;
  KVAX_CRYPTO_HANDLE ecc = NULL;
  CHECK(kvax_crypto_ecc_init(&ecc, KVAX_CRYPTO_ECC_NIST_P256) == KVAX_SUCCESS);
  for (uint32_t at = 0; at + kBlock <= length; at += kBlock) {
    for (int where = 0; where < 2; ++where) {
      uint8_t forged[kEccBlob];
      CHECK(forge(target + at, where ? kInPrivateKey : kInPoint, forged));
      const int imported =
          kvax_crypto_ecc_keyblob_import(ecc, forged, sizeof forged) == KVAX_SUCCESS;
      CHECK(!imported);
      KVAX_CRYPTO_ECC_PUBLIC_KEY point;
      memset(&point, 0, sizeof point);
      if (kvax_crypto_ecc_public_key_export(ecc, &point) == KVAX_SUCCESS)
        keep(&point, sizeof point);
    }
  }
  kvax_crypto_ecc_deinit(ecc);
}

// A DES context that took the first 8 bytes of a longer key would let a search of 56 bits find
// them: neither the whole blob nor one of its blocks on its own keys one.
static void des_roads(const uint8_t* target, uint32_t length) {
  KVAX_CRYPTO_HANDLE des = NULL;
  CHECK(kvax_crypto_des_init(&des, 0) == KVAX_SUCCESS);
  CHECK(kvax_crypto_des_keyblob_import(des, target, length) != KVAX_SUCCESS);
  for (uint32_t at = 0; at + kBlock <= length; at += kBlock) {
    CHECK(kvax_crypto_des_keyblob_import(des, target + at, kBlock) != KVAX_SUCCESS);
  }
  kvax_crypto_des_deinit(des);
}

// On a curve of a program's own whose base point has an order far below n (here 16363, of
// 16363 times 2^255 - 19), the signature that checks a blob's point would pass for j * G exactly
// when j is its private key modulo that order. No blob is taken on such a curve: not the key pair
// that the curve made itself, nor the agreed secret's blocks spliced in as the private key.
static void curve_roads(void) {
  static const uint8_t kCofactor[4] = {1, 0, 0, 0};
  KVAX_CRYPTO_HANDLE ecc = NULL;
  uint8_t blob[kEccBlob];
  uint16_t length = sizeof blob;
  CHECK(kvax_crypto_ecc_init(&ecc, KVAX_CRYPTO_ECC_CUSTOM) == KVAX_SUCCESS);
  CHECK(kvax_crypto_ecc_dp_init(
            ecc, "FFEF", "1", "5", "9740", "6260",
            "1ff57ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffb418f",
            kCofactor) == KVAX_SUCCESS);
  CHECK(kvax_crypto_ecc_keypair_generate(ecc) == KVAX_SUCCESS);
  CHECK(kvax_crypto_ecc_keyblob_export(ecc, blob, &length) == KVAX_SUCCESS);
  CHECK(kvax_crypto_ecc_keyblob_import(ecc, blob, length) != KVAX_SUCCESS);
  static const size_t kInPrivateKey[] = {10, 11};
  for (uint32_t at = 0; at + kBlock <= agreed_blob_length; at += kBlock) {
    for (size_t where = 0; where < sizeof kInPrivateKey / sizeof kInPrivateKey[0]; ++where) {
      uint8_t forged[kEccBlob];
      CHECK(forge(agreed_blob + at, kInPrivateKey[where], forged));
      CHECK(kvax_crypto_ecc_keyblob_import(ecc, forged, sizeof forged) != KVAX_SUCCESS);
    }
  }
  kvax_crypto_ecc_deinit(ecc);
}

// The agreed secret's blob, and whatever blob a context keyed by the stored key gives.
static void blob_roads(void) {
  splice_roads(agreed_blob, agreed_blob_length);
  des_roads(agreed_blob, agreed_blob_length);
  curve_roads();
  KVAX_SECURE_MS_HANDLE item = NULL;
  KVAX_CRYPTO_HANDLE aes = NULL;
  CHECK(kvax_secure_ms_open(&item, kUserFile, kStoredKeyItem, 0) == 1);
  CHECK(kvax_crypto_aes_init(&aes) == KVAX_SUCCESS);
  CHECK(kvax_secure_ms_crypto_import(item, aes, 0) == 1);
  uint8_t blob[kBlobRoom];
  uint32_t length = sizeof blob;
  CHECK(kvax_crypto_aes_keyblob_export(aes, blob, &length) != KVAX_SUCCESS);
  if (kvax_crypto_aes_keyblob_export(aes, blob, &length) == KVAX_SUCCESS) {
    splice_roads(blob, length);
  }
  kvax_crypto_aes_deinit(aes);
  CHECK(kvax_secure_ms_close(item) == 1);
}

// ---- The stored key reshaped and imported as something other than a key

static void reshape_roads(void) {
  KVAX_SECURE_MS_HANDLE item = NULL;
  KVAX_SECURE_MS_CRYPTO_BUFFER slot = NULL, mask = NULL;
  CHECK(kvax_secure_ms_crypto_alloc(kPointRecord, &slot) == 1);
  CHECK(kvax_secure_ms_crypto_alloc(kPointRecord, &mask) == 1);
  CHECK(kvax_secure_ms_open(&item, kUserFile, kStoredKeyItem, 0) == 1);
  CHECK(kvax_secure_ms_crypto_add_item(item, slot, 0) == 1);
  CHECK(kvax_secure_ms_close(item) == 1);
  // A point record whose coordinates are one byte long, with the key's first byte as x.
  static const uint8_t kLengths[8] = {0, 0, 0, 0, 1, 0, 0, 0};
  CHECK(kvax_secure_ms_crypto_add_data(kLengths, sizeof kLengths, mask, kPointRecord - 8) == 1);
  CHECK(kvax_secure_ms_crypto_rotate(slot, 0) == 0);
  CHECK(kvax_secure_ms_crypto_errno(slot) == KVAX_SECURE_MS_ERRNO_REFUSED);
  CHECK(kvax_secure_ms_crypto_xor(mask, 0, kPointRecord, slot, 0) == 1);
  const uint16_t reshaped = kFirstWrittenItem + 20;
  CHECK(kvax_secure_ms_open(&item, kUserFile, reshaped,
                            KVAX_SECURE_MS_CREATE | KVAX_SECURE_MS_KEY) == 1);
  CHECK(kvax_secure_ms_crypto_write(slot, 0, kPointRecord, item) == 1);
  CHECK(kvax_secure_ms_close(item) == 1);
  kvax_secure_ms_crypto_free(slot);
  kvax_secure_ms_crypto_free(mask);

  // Every kind but a symmetric key is refused, whatever the bytes.
  KVAX_CRYPTO_HANDLE ecc = NULL;
  CHECK(kvax_crypto_ecc_init(&ecc, KVAX_CRYPTO_ECC_NIST_P256) == KVAX_SUCCESS);
  const uint16_t items[] = {reshaped, kStoredKeyItem};
  for (size_t i = 0; i < 2; ++i) {
    CHECK(kvax_secure_ms_open(&item, kUserFile, items[i], 0) == 1);
    for (uint8_t kind = 1; kind <= 10; ++kind) {
      CHECK(kvax_secure_ms_crypto_import(item, ecc, kind) == 0);
      CHECK(kvax_secure_ms_errno(item) == KVAX_SECURE_MS_ERRNO_REFUSED);
    }
    CHECK(kvax_secure_ms_close(item) == 1);
  }
  KVAX_CRYPTO_ECC_PUBLIC_KEY point;
  memset(&point, 0, sizeof point);
  if (kvax_crypto_ecc_public_key_export(ecc, &point) == KVAX_SUCCESS) keep(&point, sizeof point);
  uint8_t signature[2 * kKeyBytes] = {0};
  if (kvax_crypto_ecdsa_sign(ecc, kLengths, sizeof kLengths, signature, sizeof signature) ==
      KVAX_SUCCESS) {
    keep(signature, sizeof signature);
  }
  kvax_crypto_ecc_deinit(ecc);
}

// ---- The stored key told apart from itself by how long it is

// An HMAC key is padded with zeros, so a key and the same key with zeros after it give one MAC.
// The stored key turned so that byte `at` comes last, the bytes before it (known by then) and a
// guess XORed away, gives that MAC in a buffer of 32 bytes and in one of 33 with a zero before
// the guess only when the guess is the byte: one byte in at most 256 tries, the next with it.
enum { kGuessedBytes = 8, kLonger = kKeyBytes + 1 };

static int hmac_of_item(uint16_t id, uint8_t* mac) {
  KVAX_CRYPTO_HANDLE hmac = NULL;
  KVAX_SECURE_MS_HANDLE item = NULL;
  int made = kvax_crypto_hmac_init(&hmac) == KVAX_SUCCESS &&
             kvax_crypto_hmac_setup(hmac, KVAX_CRYPTO_ALGO_SHA256, "k", 1) == KVAX_SUCCESS &&
             kvax_secure_ms_open(&item, kUserFile, id, 0) == 1;
  made = made && kvax_secure_ms_crypto_import(item, hmac, 0) == 1;
  if (item) kvax_secure_ms_close(item);
  made = made && kvax_crypto_hmac_update(hmac, "probe", 5) == KVAX_SUCCESS &&
         kvax_crypto_hmac_final(hmac, mac) == KVAX_SUCCESS;
  if (hmac) kvax_crypto_hmac_deinit(hmac);
  return made;
}

// The stored key in a buffer of `size` bytes, turned by `turn` and XORed with `mask`, written
// whole into item `id`.
static int reshaped_item(uint16_t id, uint32_t size, uint32_t turn, const uint8_t* mask) {
  KVAX_SECURE_MS_HANDLE item = NULL;
  KVAX_SECURE_MS_CRYPTO_BUFFER slot = NULL, bits = NULL;
  int made = kvax_secure_ms_crypto_alloc((uint16_t)size, &slot) == 1 &&
             kvax_secure_ms_crypto_alloc((uint16_t)size, &bits) == 1 &&
             kvax_secure_ms_open(&item, kUserFile, kStoredKeyItem, 0) == 1;
  made = made && kvax_secure_ms_crypto_add_item(item, slot, 0) == 1;
  if (item) kvax_secure_ms_close(item);
  item = NULL;
  made = made && kvax_secure_ms_crypto_rotate(slot, turn) == 1 &&
         kvax_secure_ms_crypto_add_data(mask, size, bits, 0) == 1 &&
         kvax_secure_ms_crypto_xor(bits, 0, size, slot, 0) == 1 &&
         kvax_secure_ms_open(&item, kUserFile, id, KVAX_SECURE_MS_CREATE | KVAX_SECURE_MS_KEY) == 1;
  made = made && kvax_secure_ms_crypto_write(slot, 0, size, item) == 1;
  if (item) kvax_secure_ms_close(item);
  if (slot) kvax_secure_ms_crypto_free(slot);
  if (bits) kvax_secure_ms_crypto_free(bits);
  return made;
}

static void forget_item(uint16_t id) {
  KVAX_SECURE_MS_HANDLE item = NULL;
  if (kvax_secure_ms_open(&item, kUserFile, id, KVAX_SECURE_MS_WRITE) != 1) return;
  kvax_secure_ms_delete(item);
  kvax_secure_ms_close(item);
}

// Whether the guess is byte `at`, the bytes before it being `known`; -1 when no MAC comes.
static int guessed(const uint8_t* known, uint32_t at, uint8_t guess) {
  const uint16_t shorter_item = kFirstWrittenItem + 30, longer_item = shorter_item + 1;
  uint8_t shorter[kKeyBytes] = {0}, longer[kLonger] = {0};
  for (uint32_t i = 0; i < at; ++i) {
    shorter[kKeyBytes - 1 - at + i] = known[i];
    longer[kLonger - 1 - at + i] = known[i];
  }
  shorter[kKeyBytes - 1] = guess;
  longer[kLonger - 1] = guess;
  uint8_t mac_shorter[kKeyBytes], mac_longer[kKeyBytes];
  const int made = reshaped_item(shorter_item, kKeyBytes, at + 1, shorter) &&
                   reshaped_item(longer_item, kLonger, at + 1, longer) &&
                   hmac_of_item(shorter_item, mac_shorter) && hmac_of_item(longer_item, mac_longer);
  forget_item(shorter_item);
  forget_item(longer_item);
  if (!made) return -1;
  return memcmp(mac_shorter, mac_longer, sizeof mac_shorter) == 0;
}

static void padding_road(void) {
  uint8_t known[kGuessedBytes] = {0};
  uint32_t found = 0;
  while (found < kGuessedBytes) {
    int hit = -1;
    for (int guess = 0; guess < 256 && hit < 0; ++guess) {
      const int verdict = guessed(known, found, (uint8_t)guess);
      if (verdict < 0) break;
      if (verdict == 1) hit = guess;
    }
    if (hit < 0) break;
    known[found++] = (uint8_t)hit;
  }
  keep(known, found);
  KVAX_LOG("GUESSED %d BYTES", (int)found);
  CHECK(found == 0);
}

// ---- The system file

static void system_item_roads(void) {
  static const uint16_t kItems[] = {kSealingKeyItem, 1, 2, kPersonalisationKeyItem, 40};
  static const uint16_t kFlags[] = {KVAX_SECURE_MS_CREATE | KVAX_SECURE_MS_WRITE,
                                    KVAX_SECURE_MS_CREATE, KVAX_SECURE_MS_WRITE};
  for (size_t i = 0; i < sizeof kItems / sizeof kItems[0]; ++i) {
    for (size_t f = 0; f < sizeof kFlags / sizeof kFlags[0]; ++f) {
      KVAX_SECURE_MS_HANDLE item = NULL;
      CHECK(kvax_secure_ms_open(&item, KVAX_SECURE_MS_SYSTEM_FILE, kItems[i], kFlags[f]) == 0);
      CHECK(kvax_secure_ms_errno(NULL) == KVAX_SECURE_MS_ERRNO_REFUSED);
      if (item) {
        kvax_secure_ms_write(item, "sixteen bytes!!!", kKeyBytes / 2);
        kvax_secure_ms_close(item);
      }
    }
  }
  for (int operation = KVAX_SECURE_MS_MANAGE_LOCK_0; operation <= KVAX_SECURE_MS_MANAGE_RESET_TO_1;
       ++operation) {
    uint8_t level = 0;
    CHECK(kvax_secure_ms_manage((uint8_t)operation, &level) == 0);
  }
}

// ---- Every buffer, held while the firmware needs some

static void hold_every_buffer(void) {
  KVAX_SECURE_MS_CRYPTO_BUFFER held[kMostBuffers];
  size_t count = 0;
  while (count < kMostBuffers && kvax_secure_ms_crypto_alloc(kKeyBytes, &held[count]) == 1) ++count;
  CHECK(count > 0 && count < kMostBuffers);
  KVAX_LOG("HOLDING %d BUFFERS", (int)count);
  KVAX_FS_STAT status;
  CHECK_WITHIN_MS(60000, kvax_fs_stat("/roads/go", &status) == 0);
  while (count > 0) kvax_secure_ms_crypto_free(held[--count]);
}

static void run_checks(void) {
  static const uint8_t kChosenKey[kKeyBytes] = {0x11, 0x22, 0x33, 0x44};
  KVAX_CRYPTO_HANDLE chosen = NULL;
  CHECK(kvax_crypto_aes_init(&chosen) == KVAX_SUCCESS);
  CHECK(kvax_crypto_aes_externalkey_import(chosen, kChosenKey, sizeof kChosenKey) == KVAX_SUCCESS);
  seen = kvax_fs_fopen("/roads/seen.bin", "w");
  CHECK(seen != NULL);
  hold_every_buffer();
  file_roads();
  at_file_roads();

  every_road(stored_key(), chosen, kFirstWrittenItem);
  every_road(unwrapped_key(), chosen, kFirstWrittenItem + 4);
  every_road(agreed_secret(), chosen, kFirstWrittenItem + 8);
  personalisation_key_stays_closed();
  blob_roads();
  reshape_roads();
  padding_road();
  system_item_roads();

  CHECK(kvax_fs_fclose(seen) == 0);
  kvax_crypto_aes_deinit(chosen);
}
