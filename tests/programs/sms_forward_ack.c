// A program that takes the messages handed over to it and acknowledges each, as it is told to.
// Its test delivers one message once the program says it is ready.
#include "checks.h"
#include "kvax/sms.h"

enum { PATIENCE_MS = 120000, NO_ANSWER = -1 };

static volatile int32_t transaction = NO_ANSWER;
static volatile int ack_status = NO_ANSWER;

static void note(void* handle, uint32_t event, uint32_t size, void* record, void* context) {
  (void)handle;
  (void)size;
  (void)context;
  if (event == KVAX_SMS_INCOMING_IND) {
    const KVAX_SMS_INCOMING* message = record;
    if (message->transaction >= 0) transaction = message->transaction;
  } else if (event == KVAX_SMS_ACK_RESP) {
    const KVAX_SMS_ACKED* acked = record;
    ack_status = acked->failed ? acked->status : KVAX_SMS_ACK_DONE;
  }
}

static void run_checks(void) {
  KVAX_SMS_HANDLE sms = NULL;
  CHECK(kvax_sms_init(&sms, note, NULL) == KVAX_SUCCESS);
  CHECK(kvax_sms_set_route(sms, KVAX_SMS_CLASS_NONE, KVAX_SMS_STORAGE_NONE, KVAX_SMS_FORWARD) ==
        KVAX_SUCCESS);
  CHECK(kvax_sms_enable_ind(sms, KVAX_SMS_INCOMING_IND, 1) == KVAX_SUCCESS);
  KVAX_LOG("SMS READY");
  CHECK_WITHIN_MS(PATIENCE_MS, transaction != NO_ANSWER);
  CHECK(kvax_sms_ack(sms, 1, (uint32_t)transaction, 0, 0) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(PATIENCE_MS, ack_status != NO_ANSWER);
  CHECK(ack_status == KVAX_SMS_ACK_DONE);
  KVAX_LOG("SMS ACK STATUS %d", ack_status);
}
