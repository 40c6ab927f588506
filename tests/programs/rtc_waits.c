// The rtc family while the modem leaves its NV questions unanswered. With the file "silent" the
// test has silenced the whole NV service; without it, only the reads of items.
#include <stddef.h>

#include "checks.h"
#include "kvax/fs.h"
#include "kvax/rtc.h"

enum {
  kCloseAfterMs = 300,
  kAnswerWithinMs = 10000,
  kAskerStackSize = 4096,
  kAskerPriority = 100,
};

static int32_t shared_clock;
static volatile int32_t asked = 1;  // GET_TIME's answer once it has come: 0 or -1.

static void ask_time(void* unused) {
  (void)unused;
  KVAX_RTC_TIME time;
  asked = kvax_rtc_ioctl(shared_clock, KVAX_RTC_GET_TIME, &time);
}

static int file_exists(const char* path) {
  KVAX_FS_FILE* file = kvax_fs_fopen(path, "r");
  if (file) kvax_fs_fclose(file);
  return file != NULL;
}

static void start_asker(void) {
  static uint8_t stack[kAskerStackSize];
  KVAX_OS_TASK_ATTR_HANDLE attr = NULL;
  KVAX_OS_TASK_HANDLE task = NULL;
  CHECK(kvax_os_taskSetAttrItem(&attr, 6, KVAX_OS_ITEM_CREATE, KVAX_OS_TASK_STACK,
                                KVAX_OS_TASK_STACK_SIZE, KVAX_OS_ITEM_NAME, KVAX_OS_TASK_PRIORITY,
                                KVAX_OS_TASK_AUTO_START, 0, stack, (uint32_t)sizeof stack, "Asker",
                                (uint32_t)kAskerPriority, 1u) == KVAX_OS_SUCCESS);
  CHECK(kvax_os_taskCreate(&task, &attr, ask_time, NULL) == KVAX_OS_SUCCESS);
}

static void run_checks(void) {
  KVAX_RTC_TIME time;
  int32_t clock = kvax_rtc_open("/dev/rtc0", 0);
  CHECK(clock > 0);
  if (file_exists("silent")) {
    KVAX_LOG("RTC SILENT: %d", (int)kvax_rtc_ioctl(clock, KVAX_RTC_GET_TIME, &time));
    CHECK(kvax_rtc_close(clock) == 0);
    return;
  }
  CHECK(kvax_rtc_close(clock) == 0);

  // Another task waits inside GET_TIME while this one closes the handle under it.
  shared_clock = kvax_rtc_open("/dev/rtc0", 0);
  start_asker();
  kvax_os_taskSleep(kvax_os_ms2Ticks(kCloseAfterMs));
  CHECK(asked == 1);
  const int32_t closed = kvax_rtc_close(shared_clock);
  CHECK_WITHIN_MS(kAnswerWithinMs, asked != 1);
  KVAX_LOG("RTC RACE: close %d, get %d", (int)closed, (int)asked);

  // Stopped in here, the program leaves its handle to the firmware's clean-up.
  clock = kvax_rtc_open("/dev/rtc0", 0);
  KVAX_LOG("RTC BLOCKED");
  KVAX_LOG("RTC UNBLOCKED: %d", (int)kvax_rtc_ioctl(clock, KVAX_RTC_GET_TIME, &time));
}
