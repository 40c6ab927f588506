#include "lwm2m/objects/module_values.h"

#include <chrono>

#include "kvax/net.h"
#include "kvax/net/abandon.h"
#include "kvax/nv/nv_items.h"
#include "kvax/os/sync.h"
#include "kvax/qmi/qmi.h"
#include "lwm2m/common/log.h"

namespace lwm2m::objects {
namespace {

constexpr const char* kRtcDevice = "/dev/rtc0";
constexpr int64_t kSecondsPerQuarterHour = 900;
constexpr uint32_t kRegistrationAnswered = 1;

// The clock's record of the second `seconds` after 1970 began, in `zone`.
std::optional<KVAX_RTC_TIME> calendar_of(int64_t seconds, int16_t zone, uint8_t daylight_saving) {
  namespace chrono = std::chrono;
  if (seconds < 0) return std::nullopt;
  const chrono::sys_seconds moment{chrono::seconds{seconds}};
  const chrono::sys_days day = chrono::floor<chrono::days>(moment);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss time{moment - day};
  return KVAX_RTC_TIME{.second = static_cast<uint8_t>(time.seconds().count()),
                       .minute = static_cast<uint8_t>(time.minutes().count()),
                       .hour = static_cast<uint8_t>(time.hours().count()),
                       .day = static_cast<uint8_t>(unsigned{date.day()}),
                       .month = static_cast<uint8_t>(unsigned{date.month()}),
                       .spare = 0,
                       .year = static_cast<uint16_t>(int{date.year()}),
                       .time_zone = zone,
                       .daylight_saving = daylight_saving};
}

KVAX_NV_ITEM_E nv_item_of(agent::NvTextItem item) {
  return static_cast<KVAX_NV_ITEM_E>(static_cast<uint32_t>(item));
}

struct RegistrationQuery {
  kvax::EventFlags answered;
  std::optional<uint8_t> status;
};

void on_network_event(void*, uint32_t event, uint32_t size, void* record, void* context) {
  auto& query = *static_cast<RegistrationQuery*>(context);
  if (event != KVAX_NET_GET_REG_STATUS_INFO_RESP) return;
  const auto* answer = static_cast<const KVAX_NET_REG_STATUS*>(record);
  if (answer && size >= sizeof *answer && answer->error == 0) query.status = answer->status;
  query.answered.set(kRegistrationAnswered);
}

}  // namespace

Code read_info_text(KVAX_INFO_TYPE_E item, Value& out) {
  KVAX_INFO_HANDLE handle = nullptr;
  const char* text = nullptr;
  const bool got = kvax_info_init(&handle) == KVAX_SUCCESS &&
                   kvax_info_get(handle, item, &text) == KVAX_SUCCESS && text;
  const Code code = out.set_text(got ? std::string_view(text) : std::string_view());
  if (handle) kvax_info_deinit(handle);
  return code;
}

std::optional<agent::NvSlotText> host_text(agent::NvTextItem item, size_t section, size_t slot) {
  kvax::NvItems nv;
  if (!nv.open()) return std::nullopt;
  const std::optional<kvax::Buffer> content = nv.read(nv_item_of(item));
  if (!content) return std::nullopt;
  return agent::nv_slot_text(content->span(), item, section, slot);
}

bool set_host_text(agent::NvTextItem item, size_t section, size_t slot, std::string_view text) {
  kvax::NvItems nv;
  if (!nv.open()) return false;
  std::optional<kvax::Buffer> content = nv.read(nv_item_of(item));
  return content && agent::set_nv_slot_text(content->span(), item, section, slot, text) &&
         nv.write(nv_item_of(item), content->span());
}

Rtc::Rtc() : handle_(kvax_rtc_open(kRtcDevice, 0)) {
  if (handle_ < 0) LWM2M_ERROR("kvax_rtc_open failed");
}

Rtc::~Rtc() {
  if (handle_ >= 0) kvax_rtc_close(handle_);
}

std::optional<KVAX_RTC_TIMEVAL> Rtc::timeval() const {
  KVAX_RTC_TIMEVAL now{};
  if (kvax_rtc_ioctl(handle_, KVAX_RTC_GET_TIMEVAL, &now) != 0) return std::nullopt;
  return now;
}

std::optional<KVAX_RTC_TIME> Rtc::time() const {
  KVAX_RTC_TIME now{};
  if (kvax_rtc_ioctl(handle_, KVAX_RTC_GET_TIME, &now) != 0) return std::nullopt;
  return now;
}

bool Rtc::set_seconds(uint32_t seconds) const {
  const KVAX_RTC_TIMEVAL value{seconds, 0};
  return kvax_rtc_ioctl(handle_, KVAX_RTC_SET_TIMEVAL, &value) == 0;
}

int64_t Rtc::zone_seconds() const {
  const std::optional<KVAX_RTC_TIME> now = time();
  return now ? now->time_zone * kSecondsPerQuarterHour : 0;
}

std::optional<uint32_t> Rtc::utc_seconds() const {
  const std::optional<KVAX_RTC_TIMEVAL> now = timeval();
  if (!now) return std::nullopt;
  const int64_t utc = int64_t{now->seconds} - zone_seconds();
  if (utc < 0 || utc > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(utc);
}

bool Rtc::set_utc_seconds(int64_t seconds) const {
  const int64_t local = seconds + zone_seconds();
  return local >= 0 && local <= UINT32_MAX && set_seconds(static_cast<uint32_t>(local));
}

bool Rtc::set_time_zone(int16_t quarters) const {
  const std::optional<KVAX_RTC_TIME> now = time();
  const std::optional<KVAX_RTC_TIMEVAL> local = timeval();
  if (!now || !local) return false;
  const int64_t moved = (quarters - now->time_zone) * kSecondsPerQuarterHour;
  const std::optional<KVAX_RTC_TIME> shifted =
      calendar_of(int64_t{local->seconds} + moved, quarters, now->daylight_saving);
  return shifted && kvax_rtc_ioctl(handle_, KVAX_RTC_SET_TIME, &*shifted) == 0;
}

std::optional<uint8_t> registration_status() {
  RegistrationQuery query;
  if (!query.answered.create("Lwm2mRegSt")) return std::nullopt;
  KVAX_NET_HANDLE handle = nullptr;
  if (kvax_net_init(&handle, on_network_event, &query) != KVAX_SUCCESS) return std::nullopt;
  if (kvax_net_get_reg_status_info(handle) == KVAX_SUCCESS &&
      !query.answered.wait(kRegistrationAnswered, kvax::ms_to_ticks(kvax::kAnswerTimeoutMs))) {
    // No answer may come to the query once it is gone.
    kvax_net_abandon(handle);
  }
  kvax_net_deinit(handle);
  return query.status;
}

}  // namespace lwm2m::objects
