/*
 * Opens the clock device for each reading and closes it again.
 */
#include "lwm2m/common/clock.h"

#include "kvax/rtc.h"

namespace lwm2m {

int64_t lwm2m_rtc_time_ms() {
  const int32_t rtc = kvax_rtc_open("/dev/rtc0", 0);
  if (rtc < 0) return 0;
  KVAX_RTC_TIMEVAL now = {};
  const bool read = kvax_rtc_ioctl(rtc, KVAX_RTC_GET_TIMEVAL, &now) == 0;
  kvax_rtc_close(rtc);
  // The int64_t constant makes the product 64 bits wide.
  return read ? now.seconds * kMsPerSecond + now.milliseconds : 0;
}

}  // namespace lwm2m
