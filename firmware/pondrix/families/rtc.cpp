#include "records/rtc.h"

#include "pondrix/families/families.h"

namespace pondrix {
namespace {

using namespace kvax::rm::rtc;

std::optional<int32_t> control(Call& call, Ioctl& request) {
  const auto device = call.object<int32_t>(request.handle);
  switch (request.request) {
    case KVAX_RTC_GET_TIME:
    case KVAX_RTC_SET_TIME:
      return kvax_rtc_ioctl(device, request.request, request.time);
    case KVAX_RTC_SET_ALARM:
      return kvax_rtc_ioctl(device, request.request, request.time, request.alarm_id);
    case KVAX_RTC_CLEAR_ALARM:
      return kvax_rtc_ioctl(device, request.request, request.alarm_id);
    case KVAX_RTC_GET_TIMEVAL:
    case KVAX_RTC_SET_TIMEVAL:
      return kvax_rtc_ioctl(device, request.request, request.timeval);
    default:
      call.status = KVAX_REQIND_ERROR_NOT_SERVED;
      return std::nullopt;
  }
}

constexpr Subfamily kvax_rtc_dispatcher_req_priv[] = {
    open_device<kvax_rtc_open, kvax_rtc_close>(kOpen),
    close_device<kvax_rtc_close>(kClose),
    serve<control>(kIoctl),
};

}  // namespace

constexpr Family kRtcFamily{KVAX_RM_FAMILY_RTC, kvax_rtc_dispatcher_req_priv};

}  // namespace pondrix
