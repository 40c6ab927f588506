// The sms family from a program that is slow to take its events. Its test delivers ten messages at
// once, each a TPDU of two bytes whose second names it, and then watches the trace.
#include <string.h>

#include "checks.h"
#include "kvax/sms.h"

enum { MESSAGES = 10, CENTRE_LENGTH = 8, SLOW_TICKS = 5, PATIENCE_MS = 120000 };

static const uint8_t kPdu[] = {0x01, 0x00, 0x03, 0x91, 0x21, 0xF3, 0x00, 0x00, 0x01, 0x31};

static volatile int incoming;
static int32_t indexes[MESSAGES + 1];
static int seen[MESSAGES];
static volatile int reads;
static volatile int deletions;
static volatile int sends;
static volatile int failures;
static KVAX_SMS_STORAGE_STAT stat;

// The modem stores each message: the event says where, and the program reads it from there.
static void on_incoming(const KVAX_SMS_INCOMING* message) {
  kvax_os_taskSleep(SLOW_TICKS);  // Later events wait meanwhile; each must still be its own.
  CHECK(message->storage == KVAX_SMS_STORAGE_SIM && message->index >= 0);
  CHECK(message->transaction == -1 && message->length == 0 && message->pdu == NULL);
  // The last one comes after all others are deleted, and may take any of their places.
  for (int i = 0; i < incoming && incoming < MESSAGES; ++i) CHECK(indexes[i] != message->index);
  if (incoming <= MESSAGES) indexes[incoming] = message->index;
  ++incoming;
}

// The messages came in order into an empty store, so each lies at the index that its number says.
static void on_read(const KVAX_SMS_READ* read) {
  CHECK(!read->failed && read->length == CENTRE_LENGTH + 2 && read->tag == KVAX_SMS_TAG_UNREAD);
  const uint8_t number = read->pdu[CENTRE_LENGTH + 1];
  CHECK(read->pdu[CENTRE_LENGTH] == 0x04 && number < MESSAGES && number == read->index);
  if (number < MESSAGES) ++seen[number];
  KVAX_LOG("SMS READ %u %u", (unsigned)read->index, number);
  ++reads;
}

static void note(void* handle, uint32_t event, uint32_t size, void* record, void* context) {
  (void)handle;
  (void)size;
  (void)context;
  switch (event) {
    case KVAX_SMS_INCOMING_IND:
      on_incoming(record);
      break;
    case KVAX_SMS_READ_RESP:
      on_read(record);
      break;
    case KVAX_SMS_DELETE_RESP:
      CHECK(((KVAX_SMS_OUTCOME*)record)->done);
      ++deletions;
      break;
    case KVAX_SMS_SEND_RESP:
      if (((KVAX_SMS_SENT*)record)->failed) ++failures;
      ++sends;
      break;
    case KVAX_SMS_STORAGE_STAT_RESP:
      stat = *(KVAX_SMS_STORAGE_STAT*)record;
      break;
    default:
      KVAX_LOG("CHECK FAILED: event %u", (unsigned)event);
  }
}

static void check_bad_input(KVAX_SMS_HANDLE sms) {
  uint8_t value = 0;
  CHECK(kvax_sms_read((KVAX_SMS_HANDLE)0x7777, 0) == KVAX_FAILURE);
  CHECK(kvax_sms_send(sms, 256, kPdu) == KVAX_FAILURE);
  CHECK(kvax_sms_send(sms, sizeof kPdu, NULL) == KVAX_FAILURE);
  CHECK(kvax_sms_conf(sms, 3, KVAX_SMS_SET_WRITE_TAG, 4) == KVAX_FAILURE);
  CHECK(kvax_sms_conf(sms, 3, KVAX_SMS_GET_WRITE_TAG, NULL) == KVAX_FAILURE);
  CHECK(kvax_sms_conf(sms, 3, KVAX_SMS_GET_WRITE_TAG, &value) == KVAX_SUCCESS && value == 3);
  CHECK(kvax_sms_get_route(sms, 1, NULL, &value) == KVAX_FAILURE);
  CHECK(kvax_sms_set_sca(sms, NULL) == KVAX_FAILURE);
}

static void check_send(KVAX_SMS_HANDLE sms) {
  CHECK(kvax_sms_send(sms, sizeof kPdu, kPdu) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(PATIENCE_MS, sends == 1);
  CHECK(failures == 0);
  KVAX_LOG("SMS SENT");
  // The test makes the modem refuse sends, then delivers one more message as the signal.
  CHECK_WITHIN_MS(PATIENCE_MS, incoming == MESSAGES + 1);
  CHECK(kvax_sms_send(sms, sizeof kPdu, kPdu) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(PATIENCE_MS, sends == 2);
  CHECK(failures == 1);
}

static void run_checks(void) {
  KVAX_SMS_HANDLE sms = NULL;
  CHECK(kvax_sms_init(&sms, NULL, NULL) == KVAX_FAILURE);
  CHECK(kvax_sms_init(&sms, note, NULL) == KVAX_SUCCESS);
  CHECK(kvax_sms_enable_ind(sms, KVAX_SMS_INCOMING_IND, 1) == KVAX_SUCCESS);
  check_bad_input(sms);
  KVAX_LOG("SMS READY");

  CHECK_WITHIN_MS(PATIENCE_MS, incoming == MESSAGES);
  // All at once: each answer must name its own index.
  for (int i = 0; i < MESSAGES; ++i) CHECK(kvax_sms_read(sms, (uint32_t)indexes[i]));
  CHECK_WITHIN_MS(PATIENCE_MS, reads == MESSAGES);
  for (int i = 0; i < MESSAGES; ++i) CHECK(seen[i] == 1);
  for (int i = 0; i < MESSAGES; ++i) CHECK(kvax_sms_delete(sms, (uint32_t)indexes[i]));
  CHECK_WITHIN_MS(PATIENCE_MS, deletions == MESSAGES);
  CHECK(kvax_sms_get_storage_stat(sms) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(PATIENCE_MS, stat.capacity != 0);
  CHECK(stat.used == 0 && stat.storage == KVAX_SMS_STORAGE_SIM);

  check_send(sms);
  CHECK(kvax_sms_deinit(sms) == KVAX_SUCCESS);
  CHECK(kvax_sms_read(sms, 0) == KVAX_FAILURE);
}
