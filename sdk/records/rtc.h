// The records of the rtc family.
#pragma once

#include "kvax/rtc.h"
#include "records/record.h"

namespace kvax::rm::rtc {

struct Ioctl {
  uint16_t size;
  HandleValue handle;
  int32_t request;
  uint32_t reserved;
  KVAX_RTC_TIME* time;
  uint32_t reserved_2;
  uint8_t alarm_id;
  uint32_t reserved_3;
  KVAX_RTC_TIMEVAL* timeval;
};
KVAX_RECORD(Ioctl, 36, handle, 4, request, 8, time, 16, alarm_id, 24, timeval, 32);

template <typename Request>
using Op = Operation<KVAX_RM_FAMILY_RTC, Request, WordResponse>;

inline constexpr Op<DeviceOpen> kOpen{0};
inline constexpr Op<HandleRequest> kClose{1};
inline constexpr Op<Ioctl> kIoctl{2};

}  // namespace kvax::rm::rtc
