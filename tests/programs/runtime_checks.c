// The trace, timer, info and rtc families, and the OS calls that run inside a program.
#include <string.h>

#include "checks.h"
#include "kvax/hw_timer.h"
#include "kvax/info.h"
#include "kvax/rtc.h"

// Zero when the program is loaded. A restart that kept the old static data would make the first
// check in run_checks see 2.
static int starts;
static int expiries;

// Counts through the pointer given as the timer's argument and stops the timer from inside its own
// callback. The stop comes only at exactly 3, so expiries after that would go on counting.
static void count_expiry(KVAX_HWTMR_HANDLE timer, void* counter) {
  if (++*(int*)counter == 3) CHECK(kvax_hwTmr_stop(timer) == KVAX_HWTMR_SUCCESS);
}

static void note_time(KVAX_OS_TMR_HANDLE timer, void* time) {
  CHECK(timer && kvax_hwTmr_timeGet_ms(time) == KVAX_HWTMR_SUCCESS);
}

static void check_hardware_timer(void) {
  KVAX_HWTMR_ATTR_HANDLE attr;
  KVAX_HWTMR_HANDLE timer;
  // The 4 is the number of items. Their names come first and their values follow in the same
  // order, so NULL belongs to the create item and 500 to the period in microseconds.
  kvax_hwTmr_setAttrItem(&attr, 4, KVAX_HWTMR_ITEM_CREATE, KVAX_HWTMR_CALLBACK_FUNCTION,
                         KVAX_HWTMR_ARGUMENT, KVAX_HWTMR_PERIOD_US, NULL, count_expiry, &expiries,
                         500);
  CHECK(kvax_hwTmr_init(&timer, &attr) == KVAX_HWTMR_SUCCESS);
  // Stopping an unstarted timer has its own result, so this has to come before the first start.
  CHECK(kvax_hwTmr_stop(timer) == KVAX_HWTMR_NEVER_STARTED);
  CHECK(kvax_hwTmr_setItem(timer, KVAX_HWTMR_PERIODIC, 1) == KVAX_HWTMR_SUCCESS);
  CHECK(kvax_hwTmr_start(timer) == KVAX_HWTMR_SUCCESS);
  // Three periods of 500 us take 1.5 ms, which leaves the 100 ms limit plenty of room.
  CHECK_WITHIN_MS(100, expiries == 3);

  // Cut to 32 bits, this period would be a millisecond.
  CHECK(kvax_hwTmr_setPeriodUs64(timer, (1ull << 32) + 1000) == KVAX_HWTMR_SUCCESS);
  CHECK(kvax_hwTmr_start(timer) == KVAX_HWTMR_SUCCESS);
  // Ten ticks of 10 ms are 100 ms. A period cut to 1 ms would expire many times in that span and
  // push the count past 3, while the full one lasts about 72 minutes.
  kvax_os_taskSleep(10);
  CHECK(expiries == 3);
  // The timer is left running, for the stop to clear away.
}

static void check_software_timer(void) {
  // Starts at zero, so the wait below cannot end before note_time has stored a time.
  static uint64_t fired;
  uint64_t started;
  KVAX_OS_TMR_ATTR_HANDLE attr;
  KVAX_OS_TMR_HANDLE timer;
  kvax_hwTmr_timeGet_ms(&started);
  kvax_os_tmr_setAttrItem(&attr, 5, KVAX_OS_ITEM_CREATE, KVAX_OS_TMR_CALLBACK_FUNCTION,
                          KVAX_OS_TMR_ARGUMENT, KVAX_OS_TMR_PERIOD, KVAX_OS_TMR_AUTO_START, NULL,
                          note_time, &fired, 25, 1);
  CHECK(kvax_os_tmr_init(&timer, &attr) == KVAX_OS_SUCCESS);
  // The period is 25 ticks of 10 ms, hence 250 ms. The start time is read before the timer is
  // created, so an earlier expiry than that fails.
  CHECK_WITHIN_MS(1000, fired >= started + 250);
  CHECK(kvax_os_tmr_deinit(timer) == KVAX_OS_SUCCESS);
}

static void check_info(void) {
  KVAX_INFO_HANDLE info;
  const char* text = "";
  CHECK(kvax_info_init(&info) == KVAX_SUCCESS);
  CHECK(kvax_info_get(info, KVAX_INFO_SERIAL_NUMBER, &text) == KVAX_SUCCESS && strlen(text) == 15);
  CHECK(kvax_info_get(info, KVAX_INFO_SERIAL_NUMBER, NULL) != KVAX_SUCCESS);
  CHECK(kvax_info_deinit(info) == KVAX_SUCCESS);
  CHECK(kvax_info_get(info, KVAX_INFO_SERIAL_NUMBER, &text) != KVAX_SUCCESS);
}

static void check_rtc(void) {
  const KVAX_RTC_TIME noon = {.hour = 12, .day = 1, .month = 1, .year = 2030};
  const KVAX_RTC_TIME evening = {.hour = 18, .day = 1, .month = 1, .year = 2030};
  KVAX_RTC_TIMEVAL now = {0};
  CHECK(kvax_rtc_open("/dev/null", 0) == -1);
  const int32_t rtc = kvax_rtc_open("/dev/rtc0", 0);
  CHECK(kvax_rtc_ioctl(rtc, KVAX_RTC_SET_TIME, &noon) == 0);
  // 1893499200 is 12:00 UTC on 1 January 2030, so the clock must convert the date without any zone
  // offset.
  CHECK(kvax_rtc_ioctl(rtc, KVAX_RTC_GET_TIMEVAL, &now) == 0 && now.seconds == 1893499200);
  CHECK(kvax_rtc_ioctl(rtc, KVAX_RTC_SET_ALARM, &evening, KVAX_RTC_ALARM_ID) == 0);
  CHECK(kvax_rtc_ioctl(rtc, KVAX_RTC_CLEAR_ALARM, KVAX_RTC_ALARM_ID) == 0);
  CHECK(kvax_rtc_ioctl(rtc, KVAX_RTC_GET_TIME, NULL) == -1);
  CHECK(kvax_rtc_ioctl(rtc, 6) == -1);
  // The operands run from left to right: the first close succeeds, and the second finds the handle
  // already gone.
  CHECK(kvax_rtc_close(rtc) == 0 && kvax_rtc_close(rtc) == -1);
}

static void run_checks(void) {
  CHECK(++starts == 1);
  // The one OS call that the firmware answers.
  CHECK(kvax_os_getTickPeriodMs() == 10.0f);
  // The percent signs are in the argument and not in the format, so they must be traced as plain
  // text.
  CHECK(KVAX_LOG("%s", "100%n%s") == KVAX_SUCCESS);
  CHECK(kvax_trace_print("f", 1, 30, KVAX_TRACE_LEVEL_LOG, "x") == KVAX_BAD_ARGUMENT);
  check_hardware_timer();
  check_software_timer();
  check_info();
  check_rtc();
}
