// Service 0xEA: the modem arms the PMIC's alarm, and is told when it has expired.
#include <optional>

#include "kvax/trace/trace.h"
#include "platform/kernel.h"
#include "platform/pmic.h"
#include "platform/qmi/rtc_alarm.h"
#include "services/services.h"

KVAX_TRACE_SOURCE("qmi_rtc_svc", KVAX_TRACE_MODULE_QMI);

namespace services {
namespace {

namespace pmic = platform::pmic;
namespace qmi = platform::qmi;
namespace rtc_alarm = qmi::rtc_alarm;
using rtc_alarm::Status;

constexpr size_t kStackSize = 2048;
constexpr platform::Ticks kWatchPeriod = 650 * platform::kMicrosPerMs / platform::kMicrosPerTick;

// Only the service's thread touches it.
class AlarmService {
 public:
  [[noreturn]] void serve() {
    for (;;) {
      const auto request = server_.receive(armed_for_ ? kWatchPeriod : platform::kWaitForever);
      if (request) {
        handle(*request);
      } else {
        watch();
      }
    }
  }

 private:
  void handle(const qmi::Request& request);
  Status qmi_rtc_set_alarm_time(const qmi::Request& request);
  Status qmi_rtc_del_alarm_time();
  void watch();

  qmi::Server server_{qmi::Service::kRtcAlarm};
  std::optional<qmi::Client> armed_for_;
};

void AlarmService::handle(const qmi::Request& request) {
  switch (request.id()) {
    case rtc_alarm::Set::kId:
      request.respond<rtc_alarm::Set>({qmi_rtc_set_alarm_time(request)});
      break;
    case rtc_alarm::Delete::kId:
      request.respond<rtc_alarm::Delete>({qmi_rtc_del_alarm_time()});
      break;
    case rtc_alarm::Subscribe::kId:
      request.respond<rtc_alarm::Subscribe>({});
      break;
    default:
      request.reject();
  }
}

Status AlarmService::qmi_rtc_set_alarm_time(const qmi::Request& request) {
  const auto* body = request.as<rtc_alarm::Set>();
  if (!body) {
    KVAX_TRACE_ERROR("qmi_rtc_svc.c: qmi_rtc_set_alarm_time: req_msg NULL");
    return Status::kFailed;
  }
  if (body->seconds_from_now == 0) {
    KVAX_TRACE_ERROR(
        "qmi_rtc_svc.c: qmi_rtc_set_alarm_time: expiration time must be greater then zero");
    return Status::kFailed;
  }
  if (!pmic::reset_alarm()) return Status::kFailed;
  armed_for_.reset();

  const auto now = pmic::rtc_seconds();
  if (!now) return Status::kFailed;
  KVAX_TRACE_DEBUG("qmi_rtc_svc.c: qmi_rtc_set_alarm_time: RTC in seconds %u", *now);
  if (body->seconds_from_now > UINT32_MAX - *now ||
      !pmic::set_alarm(*now + body->seconds_from_now)) {
    return Status::kFailed;
  }
  armed_for_ = request.client();
  return Status::kArmed;
}

Status AlarmService::qmi_rtc_del_alarm_time() {
  armed_for_.reset();
  return pmic::reset_alarm() ? Status::kCleared : Status::kFailed;
}

void AlarmService::watch() {
  const auto now = pmic::rtc_seconds();
  const auto alarm = pmic::alarm_seconds();
  if (!armed_for_ || !now || !alarm || *now < *alarm) return;
  server_.indicate(*armed_for_, rtc_alarm::Alarm{Status::kExpired});
  armed_for_.reset();
}

}  // namespace
}  // namespace services

void qmi_rtc_service_start() {
  static uint8_t stack[services::kStackSize];
  services::start_thread("QMI_RTC_SVC", stack, [](void*) { services::AlarmService().serve(); });
}
