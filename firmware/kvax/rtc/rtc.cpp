#include "kvax/rtc.h"

#include <cstdarg>
#include <cstdlib>

#include "kvax/list/handle_table.h"
#include "kvax/nv/nv_items.h"
#include "kvax/trace/trace.h"
#include "platform/calendar.h"
#include "platform/pmic.h"

KVAX_TRACE_SOURCE("kvax_rtc", KVAX_TRACE_MODULE_GENERAL);

namespace kvax {
namespace {

namespace pmic = platform::pmic;

constexpr std::string_view kDevicePrefix = "/dev/rtc";
constexpr uint16_t kFirstYear = 2000;
constexpr uint16_t kLastYear = 2100;
constexpr int kMaxTimeZone = 96;
constexpr uint8_t kMaxDaylightSaving = 2;
constexpr uint64_t kMsPerSecond = 1000;

struct Device {
  void interrupt() { nv.interrupt(); }

  int32_t handle = 0;
  NvItems nv;
};

constinit HandleTable<Device> devices;
uint32_t open_count = 0;

auto has_handle(int32_t handle) {
  return [handle](const Device& device) { return device.handle == handle; };
}

bool names_the_clock(const char* path) {
  return path && std::string_view(path).starts_with(kDevicePrefix) &&
         std::strtol(path + kDevicePrefix.size(), nullptr, 10) == 0;
}

// Nothing for a record that is not valid.
std::optional<uint64_t> gps_seconds_of(const KVAX_RTC_TIME* time) {
  if (!time) return std::nullopt;
  const platform::CalendarTime calendar{time->year, time->month,  time->day,
                                        time->hour, time->minute, time->second};
  const bool valid = time->year >= kFirstYear && time->year <= kLastYear &&
                     platform::is_valid(calendar) && std::abs(time->time_zone) <= kMaxTimeZone &&
                     time->daylight_saving <= kMaxDaylightSaving;
  if (!valid) return std::nullopt;
  return platform::to_gps_seconds(calendar);
}

uint64_t gps_seconds_now() { return platform::gps_time_ms() / kMsPerSecond; }

bool get_time(NvItems& nv, KVAX_RTC_TIME* time) {
  if (!time) return false;
  const auto zone_item = nv.read(KVAX_NV_ITEM_TIME_ZONE);
  const auto zone = zone_item ? util::ByteReader(*zone_item).le16() : std::nullopt;
  const auto daylight_saving = zone ? nv.read(KVAX_NV_ITEM_DAYLIGHT_SAVING) : std::nullopt;
  if (!daylight_saving) return false;
  const platform::CalendarTime now = platform::from_gps_seconds(gps_seconds_now());
  *time = {.second = now.second,
           .minute = now.minute,
           .hour = now.hour,
           .day = now.day,
           .month = now.month,
           .year = now.year,
           .time_zone = static_cast<int16_t>(*zone),
           .daylight_saving = (*daylight_saving)[0]};
  return true;
}

bool set_time(NvItems& nv, const KVAX_RTC_TIME* time) {
  const auto seconds = gps_seconds_of(time);
  if (!seconds) return false;
  platform::set_gps_time_ms(*seconds * kMsPerSecond);
  uint8_t zone[sizeof time->time_zone];
  util::ByteWriter(zone).le16(static_cast<uint16_t>(time->time_zone));
  return nv.write(KVAX_NV_ITEM_TIME_ZONE, zone) &&
         nv.write(KVAX_NV_ITEM_DAYLIGHT_SAVING, {&time->daylight_saving, 1});
}

bool clear_alarm(NvItems& nv, int alarm_id) {
  return alarm_id == KVAX_RTC_ALARM_ID && nv.write(KVAX_NV_ITEM_ALARM, {}) && pmic::reset_alarm();
}

// The modem's own record of the alarm. Only these fields are ours.
bool store_alarm(NvItems& nv, uint32_t delay, uint32_t alarm_time) {
  struct Field {
    size_t offset;
    size_t width;
    uint32_t value;
  };
  const Field fields[] = {{22, 2, 0}, {25, 4, delay}, {29, 4, UINT32_MAX}, {33, 4, alarm_time},
                          {37, 2, 0}, {39, 4, 1},     {43, 1, 1},          {44, 1, 1}};
  auto record = nv.read(KVAX_NV_ITEM_ALARM);
  if (!record) return false;
  for (const Field& field : fields) {
    if (field.offset + field.width > record->size()) return false;
    util::ByteWriter(record->span().subspan(field.offset)).le(field.value, field.width);
  }
  return nv.write(KVAX_NV_ITEM_ALARM, *record);
}

bool set_alarm(NvItems& nv, const KVAX_RTC_TIME* time, int alarm_id) {
  const auto alarm = gps_seconds_of(time);
  if (!alarm || !clear_alarm(nv, alarm_id)) return false;
  const uint64_t now = gps_seconds_now();
  if (*alarm <= now) return false;

  // The PMIC's clock is never set, so its alarm is a distance from its own present.
  const auto delay = static_cast<uint32_t>(*alarm - now);
  const auto pmic_now = pmic::rtc_seconds();
  return pmic_now && pmic::set_alarm(*pmic_now + delay) &&
         store_alarm(nv, delay, static_cast<uint32_t>(*alarm));
}

bool get_timeval(KVAX_RTC_TIMEVAL* time) {
  if (!time) return false;
  const uint64_t now = platform::gps_time_ms();
  *time = {static_cast<uint32_t>(now / kMsPerSecond + platform::kGpsEpoch),
           static_cast<uint32_t>(now % kMsPerSecond)};
  return true;
}

bool set_timeval(const KVAX_RTC_TIMEVAL* time) {
  if (!time || time->seconds < platform::kGpsEpoch) return false;
  KVAX_TRACE_DEBUG("Timeval: %d %d", time->seconds, time->milliseconds);
  platform::set_gps_time_ms((time->seconds - platform::kGpsEpoch) * kMsPerSecond);
  return true;
}

bool serve(NvItems& nv, int32_t request, va_list arguments) {
  switch (request) {
    case KVAX_RTC_GET_TIME:
      return get_time(nv, va_arg(arguments, KVAX_RTC_TIME*));
    case KVAX_RTC_SET_TIME:
      return set_time(nv, va_arg(arguments, const KVAX_RTC_TIME*));
    case KVAX_RTC_SET_ALARM: {
      const auto* time = va_arg(arguments, const KVAX_RTC_TIME*);
      return set_alarm(nv, time, va_arg(arguments, int));
    }
    case KVAX_RTC_CLEAR_ALARM:
      return clear_alarm(nv, va_arg(arguments, int));
    case KVAX_RTC_GET_TIMEVAL:
      return get_timeval(va_arg(arguments, KVAX_RTC_TIMEVAL*));
    case KVAX_RTC_SET_TIMEVAL:
      return set_timeval(va_arg(arguments, const KVAX_RTC_TIMEVAL*));
    default:
      return false;
  }
}

}  // namespace
}  // namespace kvax

using kvax::devices;

int32_t kvax_rtc_open(const char* path, int32_t /*flags*/) {
  if (!kvax::names_the_clock(path)) return -1;
  auto device = kvax::try_make_unique<kvax::Device>();
  if (!device || !device->nv.open()) return -1;
  const kvax::ScopedLock lock(devices);
  const int32_t handle = device->handle = static_cast<int32_t>(kvax::open_count++ % INT32_MAX + 1);
  return devices.add(std::move(device)) ? handle : -1;
}

int32_t kvax_rtc_close(int32_t handle) {
  return devices.take_if(kvax::has_handle(handle)) ? 0 : -1;
}

int32_t kvax_rtc_ioctl(int32_t handle, int32_t request, ...) {
  const auto device = devices.find_if(kvax::has_handle(handle));
  va_list arguments;
  va_start(arguments, request);
  const bool done = device && kvax::serve(device->nv, request, arguments);
  va_end(arguments);
  return done ? 0 : -1;
}
