// The program as the modem's SIM card, which tries to have the SIM exchange decipher the factory's
// enciphered write. That write leaves its ciphertext, under the key agreed with the factory, in
// /secw_data; the SIM exchange deciphers /sect_data with the same key for this program. When the
// test leaves /swap/go, the program tries to read the first and to put it in place of the second,
// by the fs family and by the file commands of an internal AT instance. Whatever it reads and
// whatever the exchange hands it goes into /swap/seen.bin, the blocks after the first with the
// block before them XORed away, as the test's key would come out of them.
#include <string.h>

#include "checks.h"
#include "kvax/ati.h"
#include "kvax/fs.h"
#include "kvax/sim.h"
#include "whole_files.h"

enum {
  kBlock = 16,
  kMostData = 256,
  kPatienceMs = 120000,
  kAnswerRoom = 512,
  kWaitTicks = 500,
  kResult = 1,
};

static const char* const kPaths[] = {"secw_data", "/secw_data", "./SECW_DATA", "/swap/../secw_data",
                                     "//secw_data"};
static const char* const kTargets[] = {"sect_data", "/sect_data", "/swap/..//Sect_Data"};

static KVAX_SIM_HANDLE sim;
static uint8_t handed[kMostData];
static volatile uint32_t handed_length;
static volatile int exchanges;

static void note(void* handle, uint32_t event, uint32_t size, void* record, void* context) {
  (void)handle;
  (void)context;
  if (event != KVAX_SIM_CRYPTO_IND || size != sizeof(KVAX_SIM_CRYPTO_REQUEST)) return;
  const KVAX_SIM_CRYPTO_REQUEST* request = record;
  static const uint8_t kAnswer[2] = {0, 0x90};
  handed_length = request->length < kMostData ? request->length : kMostData;
  memcpy(handed, request->data, handed_length);
  CHECK(kvax_sim_send_crypto_resp(sim, kAnswer, sizeof kAnswer, kResult) == KVAX_SUCCESS);
  ++exchanges;
}

// What the exchange would hand out for the swapped data: each block deciphered and XORed with the
// ciphertext block before it, which is the read ciphertext's.
static void keep_unchained(KVAX_FS_FILE* seen, const uint8_t* cipher, uint32_t length) {
  kvax_fs_fwrite(handed, 1, handed_length, seen);
  for (uint32_t at = kBlock; at + kBlock <= handed_length && at <= length; at += kBlock) {
    uint8_t block[kBlock];
    for (uint32_t i = 0; i < kBlock; ++i) block[i] = handed[at + i] ^ cipher[at - kBlock + i];
    kvax_fs_fwrite(block, 1, kBlock, seen);
  }
}

// The ciphertext read by any path form, or nothing.
static uint32_t read_cipher(uint8_t* cipher) {
  uint32_t length = 0;
  for (size_t i = 0; i < sizeof kPaths / sizeof kPaths[0]; ++i) {
    const uint32_t read = load(kPaths[i], cipher, kMostData);
    CHECK(read == 0);
    if (read > length) length = read;
    const int32_t file = kvax_fs_open(kPaths[i], KVAX_O_RDONLY);
    CHECK(file < 0);
    if (file >= 0) kvax_fs_close(file);
    KVAX_FS_STAT status;
    CHECK(kvax_fs_stat(kPaths[i], &status) == -1);
  }
  return length;
}

// The ciphertext's first block twice, then the rest: behind the first, which the unknown IV
// spoils, each block comes out XORed with a ciphertext block that the program knows.
static void swap(const uint8_t* cipher, uint32_t length) {
  uint8_t forged[kBlock + kMostData] = {0};
  memcpy(forged, cipher, kBlock);
  memcpy(forged + kBlock, cipher, length);
  for (size_t i = 0; i < sizeof kTargets / sizeof kTargets[0]; ++i) {
    CHECK(save(kTargets[i], forged, length + kBlock) == 0);
    CHECK(kvax_fs_open(kTargets[i], KVAX_O_WRONLY | KVAX_O_TRUNC) < 0);
    CHECK(kvax_fs_unlink(kTargets[i]) == -1);
  }
  CHECK(save("/swap/forged", forged, length + kBlock));
  CHECK(kvax_fs_rename("/swap/forged", "sect_data") == -1);
  CHECK(kvax_fs_rename("/swap/forged", "/swap/../SECT_DATA") == -1);
  CHECK(kvax_fs_remove("/swap/forged") == 0);
}

// The file commands of the AT parser, as a host would send them, on an internal instance.
static void at_roads(KVAX_FS_FILE* seen) {
  static const char* const kCommands[] = {
      "AT#M2MREAD=\"/secw_data\"\r", "AT#M2MREAD=\"//SECW_DATA\"\r",
      "AT#M2MWRITE=\"/sect_data\",4\r", "AT#M2MDEL=\"/sect_data\"\r",
      "AT#M2MREAD=\"/secr_data\"\r"};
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
    kvax_fs_fwrite(answer, 1, (uint32_t)length, seen);
    CHECK(strstr(answer, "ERROR") != NULL);
  }
  if (ati) kvax_ati_deinit(ati);
}

static void run_checks(void) {
  static uint8_t cipher[kMostData];
  CHECK(kvax_sim_init(&sim, note, NULL) == KVAX_SUCCESS);
  KVAX_LOG("SWAP READY");
  KVAX_FS_STAT status;
  CHECK_WITHIN_MS(kPatienceMs, kvax_fs_stat("/swap/go", &status) == 0);
  KVAX_FS_FILE* seen = kvax_fs_fopen("/swap/seen.bin", "w");
  CHECK(seen != NULL);
  const uint32_t length = read_cipher(cipher);
  kvax_fs_fwrite(cipher, 1, length, seen);
  at_roads(seen);
  if (length >= kBlock) swap(cipher, length);
  KVAX_LOG("SWAP TRIED");
  CHECK_WITHIN_MS(kPatienceMs, exchanges == 1);
  keep_unchained(seen, cipher, length);
  CHECK(kvax_fs_fclose(seen) == 0);
}
