// The maker's LWM2M agent, driven from a program: it enables the agent, which its test has pointed
// at a server, and follows the agent's events until it has registered.
#include <string.h>

#include "checks.h"
#include "kvax/lwm2m.h"

enum { PATIENCE_MS = 120000, SAMPLE_SIZE = 32 };

static volatile int enabled = -1;
static volatile int registered;
static volatile int stat_state = -1;
static volatile int read_result = -1;
static uint8_t read_buffer[SAMPLE_SIZE];
static int context;

static void note(void* handle, uint32_t event, uint32_t size, void* record, void* user) {
  (void)handle;
  CHECK(user == &context && record != NULL);
  if (record == NULL) return;  // Counted as a failure above; nothing to read.
  const uint8_t* bytes = record;
  switch (event) {
    case KVAX_LWM2M_EVENT_ENABLE:
      CHECK(size == sizeof(KVAX_LWM2M_ENABLE_EVENT));
      enabled = bytes[0];
      break;
    case KVAX_LWM2M_EVENT_GET_STAT:
      stat_state = bytes[1];
      break;
    case KVAX_LWM2M_EVENT_READ: {
      const KVAX_LWM2M_READ_EVENT* answer = record;
      CHECK(answer->data == read_buffer);
      read_result = answer->path.result;
      break;
    }
    case KVAX_LWM2M_EVENT_SERVER_STATUS: {
      const KVAX_LWM2M_SERVER_STATUS_EVENT* status = record;
      if (status->status == 4) registered = 1;
      break;
    }
    default:
      break;
  }
}

static void run_checks(void) {
  KVAX_LWM2M_HANDLE lwm2m = NULL;
  const KVAX_LWM2M_ENABLE_PARAMS read_two = {.read = 2};
  const KVAX_LWM2M_ENABLE_PARAMS enable = {
      .mode = 0, .apn_class = 1, .guard_request_seconds = 5, .guard_release_seconds = 5};
  // The Server object is closed to programs; the Device object is not.
  const KVAX_LWM2M_PATH lifetime = {.levels = 3, .object = 1, .instance = 1, .resource = 1};
  const KVAX_LWM2M_PATH model = {.levels = 3, .object = 3, .instance = 0, .resource = 1};

  CHECK(kvax_lwm2m_init(&lwm2m, NULL, NULL) == KVAX_BAD_ARGUMENT);
  CHECK(kvax_lwm2m_init(&lwm2m, note, &context) == KVAX_SUCCESS);
  CHECK(kvax_lwm2m_enable(lwm2m, &read_two) == KVAX_BAD_ARGUMENT);
  CHECK(kvax_lwm2m_read(lwm2m, &lifetime, read_buffer, 0) == KVAX_BAD_ARGUMENT);
  CHECK(kvax_lwm2m_get_stat((KVAX_LWM2M_HANDLE)0x7777) == KVAX_BAD_ARGUMENT);

  CHECK(kvax_lwm2m_enable(lwm2m, &enable) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(PATIENCE_MS, enabled == 0);
  CHECK_WITHIN_MS(PATIENCE_MS, registered);
  CHECK_WITHIN_MS(PATIENCE_MS, kvax_lwm2m_get_stat(lwm2m) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(PATIENCE_MS, stat_state == KVAX_LWM2M_STATE_ACTIVE);
  CHECK(kvax_lwm2m_read(lwm2m, &lifetime, read_buffer, sizeof read_buffer) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(PATIENCE_MS, read_result == KVAX_LWM2M_RESULT_FAILED);
  read_result = -1;
  CHECK(kvax_lwm2m_read(lwm2m, &model, read_buffer, sizeof read_buffer) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(PATIENCE_MS, read_result == KVAX_LWM2M_RESULT_OK);
  CHECK(memcmp(read_buffer, "RK520C1-WW", 10) == 0);
  KVAX_LOG("LWM2M REGISTERED");
  CHECK(kvax_lwm2m_deinit(lwm2m) == KVAX_SUCCESS);
  CHECK(kvax_lwm2m_deinit(lwm2m) != KVAX_SUCCESS);
}
