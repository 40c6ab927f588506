// The program as the modem's SIM card. Its test sends command APDUs from the control socket; the
// program answers each with the command itself followed by 90 00. The modem's AT parser asks it
// twice and hands it one data file, which it answers with the data reversed behind a length byte.
#include <string.h>

#include "checks.h"
#include "kvax/sim.h"

enum { COMMANDS = 3, PATIENCE_MS = 120000, CRYPTO_MOST = 200, CRYPTO_RESULT = 5 };

static KVAX_SIM_HANDLE sim;
// The callbacks raise these counters while run_checks waits on them, hence volatile. The address
// of this one is also the context that note expects.
static volatile int answered;
static volatile int connected;
static volatile int at_requests;
static volatile int other_requests;
static volatile int exchanges;

static void on_crypto(const KVAX_SIM_CRYPTO_REQUEST* request) {
  static uint8_t answer[1 + CRYPTO_MOST];
  CHECK(request->length > 0 && request->length <= CRYPTO_MOST && request->data != NULL);
  // Repeats the condition just checked, so that a bad request never reaches the copy into the
  // fixed buffer.
  if (request->length == 0 || request->length > CRYPTO_MOST || request->data == NULL) return;
  for (uint32_t i = 0; i < request->length; ++i) {
    answer[1 + i] = request->data[request->length - 1 - i];
  }
  CHECK(kvax_sim_send_crypto_resp(sim, answer, (uint16_t)(request->length + 1), CRYPTO_RESULT) ==
        KVAX_SUCCESS);
  ++exchanges;
}

static void on_command(const KVAX_SIM_COMMAND_APDU* command) {
  // Two bytes longer than the longest command, to leave room for the status bytes behind it.
  static uint8_t response[KVAX_SIM_MAX_COMMAND_APDU + 2];
  CHECK(command->length > 0 && command->length <= KVAX_SIM_MAX_COMMAND_APDU);
  memcpy(response, command->apdu, command->length);
  // 90 00 is the status word by which a card reports success. A command of 5 bytes thus makes a
  // response of 7.
  response[command->length] = 0x90;
  response[command->length + 1] = 0x00;
  CHECK(kvax_sim_send_remote_apdu_resp(sim, 0, 0, response, (uint16_t)(command->length + 2), 0) ==
        KVAX_SUCCESS);
  // Counted after the send, so run_checks cannot finish its wait before the last response has been
  // handed over.
  ++answered;
}

// Receives all events of the handle and picks the record's type by the event, checking the size
// first where the record is read. An event it does not know is traced as a failure.
static void note(void* handle, uint32_t event, uint32_t size, void* record, void* context) {
  CHECK(handle == sim && context == &answered);
  if (event == KVAX_SIM_COMMAND_APDU_IND) {
    CHECK(size == sizeof(KVAX_SIM_COMMAND_APDU));
    on_command(record);
  } else if (event == KVAX_SIM_CONNECTED_IND) {
    ++connected;
  } else if (event == KVAX_SIM_AT_REQUEST_IND) {
    ++at_requests;
  } else if (event == KVAX_SIM_AT_OTHER_IND) {
    ++other_requests;
  } else if (event == KVAX_SIM_CRYPTO_IND) {
    CHECK(size == sizeof(KVAX_SIM_CRYPTO_REQUEST));
    on_crypto(record);
  } else {
    KVAX_LOG("CHECK FAILED: event %u", (unsigned)event);
  }
}

static void run_checks(void) {
  // One byte over the limit; only its length matters, as the call must refuse it.
  static const uint8_t kTooLong[KVAX_SIM_MAX_RESPONSE_APDU + 1];
  CHECK(kvax_sim_init(&sim, NULL, NULL) == KVAX_FAILURE);
  CHECK(kvax_sim_init(&sim, note, (void*)&answered) == KVAX_SUCCESS);
  CHECK(kvax_sim_send_remote_apdu_resp(sim, 0, 0, NULL, 2, 0) == KVAX_FAILURE);
  CHECK(kvax_sim_send_remote_apdu_resp(sim, 0, 0, kTooLong, sizeof kTooLong, 0) == KVAX_FAILURE);
  // An empty answer may come with a NULL pointer, whereas the APDU response above must refuse NULL
  // with a length of 2.
  CHECK(kvax_sim_send_crypto_resp(sim, NULL, 0, 1) == KVAX_SUCCESS);
  CHECK(kvax_sim_select_sim((KVAX_SIM_HANDLE)0x7777, 1) == KVAX_FAILURE);
  CHECK(kvax_sim_select_sim(sim, 1) == KVAX_SUCCESS);
  CHECK(kvax_sim_watchdog(sim, 300) == KVAX_SUCCESS);
  // Traced once the callback is registered and the SIM selected, so commands sent after this line
  // find the program ready for them.
  KVAX_LOG("SIM READY");
  // The waits ask for exact counts, so a counter that has already run past its number does not
  // satisfy them.
  CHECK_WITHIN_MS(PATIENCE_MS, connected == 1);
  CHECK_WITHIN_MS(PATIENCE_MS, answered == COMMANDS);
  CHECK_WITHIN_MS(PATIENCE_MS, at_requests == 1 && other_requests == 1 && exchanges == 1);
}
