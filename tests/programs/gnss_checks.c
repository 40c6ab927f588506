// Fixes in a program. Its test sends two from the control socket: first one with every field,
// then one with the latitude alone.
#include "checks.h"
#include "kvax/gnss.h"

enum { PATIENCE_MS = 120000 };

static KVAX_GNSS_FIX fixes[2];
static volatile int count;

static void note(void* handle, uint32_t event, uint32_t size, void* record, void* context) {
  (void)handle;
  CHECK(event == KVAX_GNSS_POSITION_EVENT && size == sizeof(KVAX_GNSS_FIX) && context == fixes);
  if (count < 2) fixes[count] = *(const KVAX_GNSS_FIX*)record;
  ++count;
}

static void check_fixes(void) {
  const KVAX_GNSS_FIX* full = &fixes[0];
  const KVAX_GNSS_FIX* partial = &fixes[1];
  CHECK(full->latitude_valid && full->latitude == -33.5 && full->longitude_valid &&
        full->longitude == 151.25);
  CHECK(full->altitude_valid && full->altitude == 12.5 && full->uncertainty_valid &&
        full->uncertainty == 4.0);
  CHECK(full->velocity_valid && full->velocity.speed == 0.75 && full->velocity.heading == 90.0);
  CHECK(full->timestamp_valid && full->timestamp == 1767225600000ull);
  CHECK(full->velocity_3d_valid && full->velocity_3d.horizontal == 0.75 &&
        full->velocity_3d.vertical == 0.25);
  CHECK(partial->latitude_valid && partial->latitude == 1.5 && !partial->longitude_valid);
  CHECK(!partial->velocity_valid && !partial->velocity_3d_valid && !partial->timestamp_valid);
}

static void run_checks(void) {
  KVAX_GNSS_HANDLE gnss = NULL;
  CHECK(kvax_gnss_init(&gnss, NULL, NULL) == KVAX_FAILURE && gnss == NULL);
  CHECK(kvax_gnss_init(&gnss, note, fixes) == KVAX_SUCCESS);
  CHECK(kvax_gnss_start(gnss) == KVAX_FAILURE);
  CHECK(kvax_gnss_enable(gnss, 1) == KVAX_FAILURE);
  CHECK(kvax_gnss_enable((KVAX_GNSS_HANDLE)0x7777, KVAX_GNSS_POSITION_SERVICE) == KVAX_FAILURE);
  CHECK(kvax_gnss_enable(gnss, KVAX_GNSS_POSITION_SERVICE) == KVAX_SUCCESS);
  CHECK(kvax_gnss_start(gnss) == KVAX_SUCCESS);
  KVAX_LOG("GNSS READY");
  CHECK_WITHIN_MS(PATIENCE_MS, count == 2);
  check_fixes();
  CHECK(kvax_gnss_stop(gnss) == KVAX_SUCCESS);
  CHECK(kvax_gnss_disable(gnss, KVAX_GNSS_POSITION_SERVICE) == KVAX_SUCCESS);
  CHECK(kvax_gnss_deinit(gnss) == KVAX_SUCCESS);
  CHECK(kvax_gnss_deinit(gnss) == KVAX_FAILURE);
}
