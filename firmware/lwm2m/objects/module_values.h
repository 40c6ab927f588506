// The module's own values as the objects serve them: texts of the information service, the host
// identity items in NV, the clock and the network registration. Each call asks the modem anew, so
// that an object follows the module.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kvax/info.h"
#include "kvax/rtc.h"
#include "lwm2m/agent/device_text.h"
#include "lwm2m/common/value.h"

namespace lwm2m::objects {

// An information text, empty when the service has none: kContent either way, or kInternalError
// when memory is short.
Code read_info_text(KVAX_INFO_TYPE_E item, Value& out);

// A host identity text of NV 50155 (section 0) or a section of 50200. Nothing when the item
// cannot be read or has no such slot.
std::optional<agent::NvSlotText> host_text(agent::NvTextItem item, size_t section, size_t slot);
// Reads the item, changes one slot and writes it back. False on any failure.
bool set_host_text(agent::NvTextItem item, size_t section, size_t slot, std::string_view text);

// The clock "/dev/rtc0", open for as long as the object lives.
class Rtc {
 public:
  Rtc();
  ~Rtc();
  Rtc(const Rtc&) = delete;
  Rtc& operator=(const Rtc&) = delete;

  bool is_open() const { return handle_ >= 0; }
  std::optional<KVAX_RTC_TIMEVAL> timeval() const;
  std::optional<KVAX_RTC_TIME> time() const;
  bool set_seconds(uint32_t seconds) const;
  // The clock keeps the local time of its zone, as #NTP and the certificate checks take it; these
  // count UTC seconds since 1970. A zone that cannot be read counts as 0.
  std::optional<uint32_t> utc_seconds() const;
  bool set_utc_seconds(int64_t seconds) const;
  // In quarters of an hour: the local time moves with the zone, the moment stays where it is.
  // False when the clock refuses it.
  bool set_time_zone(int16_t quarters) const;

 private:
  int64_t zone_seconds() const;

  int32_t handle_;
};

// The network registration status (KVAX_NET_REG_STATUS_E), or nothing when the modem gives none.
std::optional<uint8_t> registration_status();

}  // namespace lwm2m::objects
