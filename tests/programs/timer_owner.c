// Lends the handle of its running hardware timer to timer_thief, through a file, and checks that
// the timer outlives the other program's deinit.
#include <stdint.h>

#include "checks.h"
#include "kvax/fs.h"
#include "kvax/hw_timer.h"

static volatile int expiries;

static void count_expiry(KVAX_HWTMR_HANDLE timer, void* argument) {
  (void)timer;
  (void)argument;
  ++expiries;
}

static int exists(const char* path) {
  KVAX_FS_FILE* file = kvax_fs_fopen(path, "r");
  if (file) kvax_fs_fclose(file);
  return file != NULL;
}

static void run_checks(void) {
  KVAX_HWTMR_ATTR_HANDLE attr;
  KVAX_HWTMR_HANDLE timer = NULL;
  kvax_hwTmr_setAttrItem(&attr, 5, KVAX_HWTMR_ITEM_CREATE, KVAX_HWTMR_CALLBACK_FUNCTION,
                         KVAX_HWTMR_ARGUMENT, KVAX_HWTMR_PERIOD_US, KVAX_HWTMR_PERIODIC, NULL,
                         count_expiry, NULL, 1000, 1);
  CHECK(kvax_hwTmr_init(&timer, &attr) == KVAX_HWTMR_SUCCESS);
  CHECK(kvax_hwTmr_start(timer) == KVAX_HWTMR_SUCCESS);
  CHECK_WITHIN_MS(100, expiries >= 2);

  // The handle itself is lent, as a number.
  const uintptr_t handle = (uintptr_t)timer;
  KVAX_FS_FILE* lent = kvax_fs_fopen("/lent_timer", "w");
  CHECK(lent && kvax_fs_fwrite(&handle, sizeof handle, 1, lent) == 1);
  if (lent) kvax_fs_fclose(lent);
  KVAX_LOG("timer lent");
  CHECK_WITHIN_MS(60000, exists("/lent_timer.tried"));

  const int before = expiries;
  CHECK_WITHIN_MS(100, expiries >= before + 2);
  CHECK(kvax_hwTmr_deinit(timer) == KVAX_HWTMR_SUCCESS);
}
