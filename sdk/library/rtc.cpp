#include "kvax/rtc.h"

#include <algorithm>
#include <cstdarg>

#include "library/call.h"
#include "records/rtc.h"

using namespace kvax::rm;
using namespace kvax::rm::rtc;

int32_t kvax_rtc_open(const char* path, int32_t flags) {
  return open_device(kOpen, {.path = path, .flags = flags});
}

int32_t kvax_rtc_close(int32_t handle) { return close_device(kClose, handle); }

int32_t kvax_rtc_ioctl(int32_t handle, int32_t request, ...) {
  Ioctl record{.handle = to_word(handle), .request = request};
  va_list arguments;
  va_start(arguments, request);
  if (request >= KVAX_RTC_GET_TIME && request <= KVAX_RTC_SET_ALARM) {
    record.time = va_arg(arguments, KVAX_RTC_TIME*);
  }
  if (request == KVAX_RTC_SET_ALARM || request == KVAX_RTC_CLEAR_ALARM) {
    record.alarm_id = static_cast<uint8_t>(std::clamp(va_arg(arguments, int), 0, UINT8_MAX));
  }
  if (request == KVAX_RTC_GET_TIMEVAL || request == KVAX_RTC_SET_TIMEVAL) {
    record.timeval = va_arg(arguments, KVAX_RTC_TIMEVAL*);
  }
  va_end(arguments);
  return call(kIoctl, record);
}
