// The module's clock, as the device "/dev/rtc0".
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef struct {
  uint8_t second;
  uint8_t minute;
  uint8_t hour;
  uint8_t day;    // From 1.
  uint8_t month;  // From 1.
  uint8_t spare;
  uint16_t year;            // 2000 to 2100.
  int16_t time_zone;        // In quarters of an hour, -96 to 96.
  uint8_t daylight_saving;  // 0 to 2 hours.
} KVAX_RTC_TIME;

typedef struct {
  uint32_t seconds;  // Since 1970, by the calendar's local time: UTC plus the time zone.
  uint32_t milliseconds;
} KVAX_RTC_TIMEVAL;

// Requests of kvax_rtc_ioctl(), with the arguments that follow each.
enum {
  KVAX_RTC_GET_TIME = 0,     // KVAX_RTC_TIME*
  KVAX_RTC_SET_TIME = 1,     // const KVAX_RTC_TIME*
  KVAX_RTC_SET_ALARM = 2,    // const KVAX_RTC_TIME* (in the future), KVAX_RTC_ALARM_ID
  KVAX_RTC_CLEAR_ALARM = 3,  // KVAX_RTC_ALARM_ID
  KVAX_RTC_GET_TIMEVAL = 4,  // KVAX_RTC_TIMEVAL*
  KVAX_RTC_SET_TIMEVAL = 5   // const KVAX_RTC_TIMEVAL* (from 6 January 1980; whole seconds count)
};

// The only alarm there is.
enum { KVAX_RTC_ALARM_ID = 1 };

// A handle, or -1. The flags are not used.
int32_t kvax_rtc_open(const char* path, int32_t flags);
// These give 0, or -1 on failure.
int32_t kvax_rtc_close(int32_t handle);
int32_t kvax_rtc_ioctl(int32_t handle, int32_t request, ...);

KVAX_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(KVAX_RTC_TIME) == 12 && sizeof(KVAX_RTC_TIMEVAL) == 8);
#endif
