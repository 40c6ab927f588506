#include "lwm2m/agent/device_services.h"

#include <algorithm>
#include <cstring>

#include "kvax/nv/nv_items.h"
#include "kvax/os/task.h"
#include "kvax/rtc.h"
#include "lwm2m/agent/locks.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

constexpr int kOk = 0;
constexpr int kFailed = -1;
// The flag that the NV service's callback sets once it has stored an answer.
constexpr uint32_t kNvAnswered = 2;
constexpr const char* kRtcDevice = "/dev/rtc0";
constexpr int32_t kNoRtc = -1;

// Under myMtxAgentObjInit.
int32_t rtc = kNoRtc;

bool open_rtc_locked() {
  if (rtc == kNoRtc) rtc = kvax_rtc_open(kRtcDevice, 0);
  if (rtc < 0) rtc = kNoRtc;
  return rtc != kNoRtc;
}

// Item 50200 keeps three sections of slots; item 50155 is one row of them.
bool has_sections(NvTextItem item) { return item == NvTextItem::k50200; }

bool is_text_item(uint32_t item) {
  return item == static_cast<uint32_t>(NvTextItem::k50155) ||
         item == static_cast<uint32_t>(NvTextItem::k50200);
}

}  // namespace

// ---- InfoService

InfoService::InfoService() {
  if (kvax_info_init(&handle_) != KVAX_SUCCESS) {
    LWM2M_ERROR("KVAX_INFO init failed!");
    handle_ = nullptr;
    return;
  }
  LWM2M_DEBUG("varlo_lwm2m_utils_info_init - handle #%p", handle_);
}

InfoService::~InfoService() {
  if (handle_ && kvax_info_deinit(handle_) != KVAX_SUCCESS) {
    LWM2M_ERROR("KVAX_INFO deinit failed!");
  }
}

std::optional<std::string_view> InfoService::text(KVAX_INFO_TYPE_E type) {
  const char* text = nullptr;
  if (!handle_ || kvax_info_get(handle_, type, &text) != KVAX_SUCCESS || !text) {
    return std::nullopt;
  }
  return std::string_view(text);
}

std::optional<util::FixedText<15>> InfoService::software_version_number() {
  const std::optional<std::string_view> version = text(KVAX_INFO_IMEI_SVN);
  if (!version) return std::nullopt;
  return agent::software_version_number(*version);
}

std::optional<Msisdn> InfoService::msisdn(AgentId agent, bool wait) {
  for (;;) {
    const std::optional<std::string_view> number = text(KVAX_INFO_MSISDN);
    if (!number) return std::nullopt;
    if (!number->empty() || !wait) return Msisdn(msisdn_for(agent, *number));
    kvax::sleep_ms(kMsisdnRetryMs);
  }
}

std::optional<Iccid> InfoService::iccid() {
  const std::optional<std::string_view> number = text(KVAX_INFO_ICCID);
  if (!number) {
    LWM2M_ERROR("varlo_lwm2m_utils_get_iccid ERROR!");
    return std::nullopt;
  }
  if (number->empty()) {
    LWM2M_ERROR("varlo_lwm2m_utils_get_iccid ERROR: tmp NULL");
    return std::nullopt;
  }
  // A longer one is not an ICCID, and cutting it would give another card's.
  if (number->size() > kIccidMax) return std::nullopt;
  return Iccid(*number);
}

std::optional<TypeIdentifier> InfoService::type_identifier() {
  const std::optional<std::string_view> identifier = text(KVAX_INFO_TID_AND_TYPE);
  if (!identifier) return std::nullopt;
  TypeIdentifier result;
  result.text.assign(identifier->substr(0, kTypeIdentifierLength));
  result.flag = type_identifier_flag(*identifier);
  return result;
}

// The counter is the first byte of its text, so that a count of 0 reads as an empty text.
std::optional<uint8_t> InfoService::sms_tx_counter() {
  const std::optional<std::string_view> counter = text(KVAX_INFO_SMS_TX_COUNTER);
  if (!counter) return std::nullopt;
  return static_cast<uint8_t>(counter->empty() ? 0 : counter->front());
}

// ---- NvService

NvService::NvService() {
  LWM2M_DEBUG("varlo_lwm2m_utils_nv_init start...");
  if (!answered_.create("OSEV4")) {
    LWM2M_ERROR("KVAX_OS_EV_ATTR init failed!");
    return;
  }
  if (kvax_nv_init(&handle_, on_event, this) != KVAX_SUCCESS || !handle_) {
    LWM2M_ERROR("KVAX_NV init failed!");
    handle_ = nullptr;
  } else {
    LWM2M_DEBUG("kvax_nv_init - handle  #%p", handle_);
  }
  LWM2M_DEBUG("varlo_lwm2m_utils_nv_init end (%d)", handle_ ? kOk : kFailed);
}

NvService::~NvService() {
  if (handle_ && kvax_nv_deinit(handle_) != KVAX_SUCCESS) LWM2M_ERROR("KVAX_NV deinit failed!");
}

void NvService::on_event(void* handle, uint32_t event, uint32_t, void* record, void* context) {
  LWM2M_DEBUG("lwm2m_nvCallback - H %p event %d usedData %p", handle, static_cast<int>(event),
              record);
  if (!context) {
    LWM2M_ERROR("Error updating NV Data %p", handle);
    return;
  }
  auto& nv = *static_cast<NvService*>(context);
  nv.result_ = kFailed;
  if (event == KVAX_NV_READ_DONE) {
    const auto* report = static_cast<const KVAX_NV_READ_REPORT*>(record);
    if (!report || !report->data) {
      LWM2M_ERROR("H %p - NV READ ERROR: null pData", handle);
    } else if (!report->success || !is_text_item(report->item)) {
      LWM2M_ERROR("H %p - NV READ ERROR: wrong pData - item %d len %d", handle,
                  static_cast<int>(report->item), static_cast<int>(report->length));
    } else {
      nv.length_ = report->length;
      nv.result_ = kOk;
    }
  } else if (event == KVAX_NV_WRITE_DONE) {
    const auto* report = static_cast<const KVAX_NV_WRITE_REPORT*>(record);
    if (!report) {
      LWM2M_ERROR("H %p - NV WRITE ERROR: null pData", handle);
    } else if (!report->success || !is_text_item(report->item)) {
      LWM2M_ERROR("H %p - NV WRITE ERROR: wrong pData - item %d", handle,
                  static_cast<int>(report->item));
    } else {
      LWM2M_DEBUG("H %p - WRITE ID %d ", handle, static_cast<int>(report->item));
      nv.result_ = kOk;
    }
  } else {
    LWM2M_ERROR("H %p - Unexpected NV callback! (%d)", handle, static_cast<int>(event));
  }
  nv.answered_.set(kNvAnswered);
}

template <typename Request>
int NvService::ask(Request request) {
  if (!handle_) return kFailed;
  answered_.clear(kNvAnswered);
  result_ = kFailed;
  if (request() != KVAX_SUCCESS || !kvax::await_nv_report(handle_, answered_, kNvAnswered)) {
    return kFailed;
  }
  return result_;
}

std::optional<util::Bytes> NvService::read_item(uint32_t item) {
  if (!handle_) return std::nullopt;
  const uint32_t size = kvax_nv_get_size(handle_, item);
  if (size == 0 || size > item_.size()) {
    LWM2M_ERROR("kvax_nv_get_size Item %d SizeRead %d", static_cast<int>(item),
                static_cast<int>(size));
    return std::nullopt;
  }
  item_.fill(0);
  length_ = 0;
  if (ask([&] { return kvax_nv_read(handle_, item, size, item_.data()); }) != kOk) {
    LWM2M_ERROR("kvax_nv_read error %d", static_cast<int>(item));
    return std::nullopt;
  }
  return util::Bytes(item_.data(), std::min<size_t>(length_, size));
}

int NvService::write_item(uint32_t item, util::Bytes data) {
  return ask([&] { return kvax_nv_write(handle_, item, data.size(), data.data()); });
}

std::optional<NvSlotText> NvService::read_slot(NvTextItem item, size_t section, size_t slot) {
  const auto id = static_cast<int>(item);
  // A failed read of the item has been logged by now.
  const std::optional<util::Bytes> data = read_item(static_cast<uint32_t>(item));
  std::optional<NvSlotText> text = data ? nv_slot_text(*data, item, section, slot) : std::nullopt;
  const auto in_section = static_cast<int>(section);
  if (!text && has_sections(item)) {
    LWM2M_ERROR("kvax_nv_read error %d SECTION %d", id, in_section);
  } else if (!text) {
    if (data) LWM2M_ERROR("kvax_nv_read error %d", id);
  } else if (has_sections(item)) {
    LWM2M_DEBUG("kvax_nv_read item %d SECTION %d DATA %s", id, in_section, text->c_str());
  } else {
    LWM2M_DEBUG("kvax_nv_read item %d DATA %s", id, text->c_str());
  }
  return text;
}

int NvService::write_slot(NvTextItem item, size_t section, size_t slot, std::string_view text) {
  const auto id = static_cast<uint32_t>(item);
  const std::optional<util::Bytes> data = read_item(id);
  if (!data) return kFailed;
  const size_t size = data->size();
  if (!set_nv_slot_text(util::MutableBytes(item_.data(), size), item, section, slot, text)) {
    LWM2M_ERROR("kvax_nv_write error %d - invalid instance %d", static_cast<int>(id),
                static_cast<int>(slot));
    return kFailed;
  }
  const std::optional<NvSlotText> written =
      nv_slot_text(util::Bytes(item_.data(), size), item, section, slot);
  const int result = write_item(id, util::Bytes(item_.data(), size));
  const auto in_section = static_cast<int>(section);
  if (result != kOk && has_sections(item)) {
    LWM2M_ERROR("kvax_nv_write error %d SECTION %d", static_cast<int>(id), in_section);
  } else if (result != kOk) {
    LWM2M_ERROR("kvax_nv_write error %d", static_cast<int>(id));
  } else if (has_sections(item)) {
    LWM2M_DEBUG("kvax_nv_write item %d SECTION %d DATA %s", static_cast<int>(id), in_section,
                written ? written->c_str() : "");
  } else {
    LWM2M_DEBUG("kvax_nv_write item %d DATA %s", static_cast<int>(id),
                written ? written->c_str() : "");
  }
  return result;
}

// ---- RTC

void close_rtc() {
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  if (!lock) {
    LWM2M_ERROR("varlo_lwm2m_utils_rtc_deinit failed to get mutex");
    return;
  }
  if (rtc != kNoRtc) kvax_rtc_close(rtc);
  rtc = kNoRtc;
}

std::optional<int64_t> rtc_seconds() {
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  if (!lock) {
    LWM2M_ERROR("varlo_lwm2m_utils_rtc_get_timeval failed to get mutex");
    return std::nullopt;
  }
  KVAX_RTC_TIMEVAL now = {};
  if (!open_rtc_locked() || kvax_rtc_ioctl(rtc, KVAX_RTC_GET_TIMEVAL, &now) != 0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(now.seconds);
}

}  // namespace lwm2m::agent
