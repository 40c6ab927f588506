// Twenty timers that expire together, for a receiver that takes its time over each: every expiry
// arrives once, for its own timer.
#include "checks.h"
#include "kvax/hw_timer.h"

enum { kTimers = 20, kPeriodUs = 1000, kTicksPerExpiry = 5 };

static KVAX_HWTMR_HANDLE timers[kTimers];
static int expiries[kTimers];
static int strangers;

static int all_arrived(void) {
  for (int i = 0; i < kTimers; ++i) {
    if (expiries[i] != 1) return 0;
  }
  return 1;
}

static void on_expiry(KVAX_HWTMR_HANDLE timer, void* argument) {
  int* count = argument;
  const long index = count - expiries;
  if (index < 0 || index >= kTimers || timers[index] != timer) {
    ++strangers;
    return;
  }
  ++*count;
  kvax_os_taskSleep(kTicksPerExpiry);
}

static void run_checks(void) {
  for (int i = 0; i < kTimers; ++i) {
    KVAX_HWTMR_ATTR_HANDLE attr;
    kvax_hwTmr_setAttrItem(&attr, 4, KVAX_HWTMR_ITEM_CREATE, KVAX_HWTMR_CALLBACK_FUNCTION,
                           KVAX_HWTMR_ARGUMENT, KVAX_HWTMR_PERIOD_US, NULL, on_expiry, &expiries[i],
                           kPeriodUs);
    CHECK(kvax_hwTmr_init(&timers[i], &attr) == KVAX_HWTMR_SUCCESS);
  }
  for (int i = 0; i < kTimers; ++i) CHECK(kvax_hwTmr_start(timers[i]) == KVAX_HWTMR_SUCCESS);
  CHECK_WITHIN_MS(10000, all_arrived());
  CHECK(strangers == 0);
  for (int i = 0; i < kTimers; ++i) CHECK(kvax_hwTmr_deinit(timers[i]) == KVAX_HWTMR_SUCCESS);
}
