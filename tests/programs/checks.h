// For customer programs that check the API from the inside, in C or C++. They define run_checks();
// support::Program::expect_pass() and Module.expect_checks_pass() read the outcome from the trace.
#pragma once

#include "kvax/os.h"
#include "kvax/program.h"

#define CHECK(condition) ((condition) ? (void)0 : (void)KVAX_LOG("CHECK FAILED: %s", #condition))

// Sleeps until a callback has made the condition true.
#define CHECK_WITHIN_MS(limit, condition)                                         \
  do {                                                                            \
    for (uint32_t left = kvax_os_ms2Ticks(limit); left && !(condition); --left) { \
      kvax_os_taskSleep(1);                                                       \
    }                                                                             \
    CHECK(condition);                                                             \
  } while (0)

static void run_checks(void);

// Each program includes this once, and this is its entry.
void kvax_main(void) {  // NOLINT(misc-definitions-in-headers)
  run_checks();
  KVAX_LOG("CHECKS FINISHED");
}
