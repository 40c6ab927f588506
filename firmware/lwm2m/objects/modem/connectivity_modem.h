// What the connectivity, statistics and location objects ask of the modem, as plain calls.
//
// The network, SMS and power-saving services answer on their own task; each call here sends one
// request through the calling task's handle of the service (agent/services.h), waits for its
// answer and gives nothing when the modem refused or failed. One link belongs to one task, which
// must not share it: a service has one answer slot per task. The link closes what it opened.
#pragma once

#include <cstdint>
#include <optional>

#include "kvax/net.h"
#include "kvax/pdp.h"
#include "kvax/psm/psm.h"
#include "kvax/sms.h"
#include "lwm2m/agent/services.h"
#include "util/text.h"

namespace lwm2m::objects {

using ApnText = util::FixedText<KVAX_PDP_MAX_APN>;
using ProfileNameText = util::FixedText<KVAX_PDP_MAX_PROFILE_NAME>;
using SmsCentreText = util::FixedText<KVAX_SMS_MAX_SCA>;

struct EdrxSetting {
  uint8_t value;  // The paging time window in the high nibble, the cycle length in the low one.
  bool enabled;
};

struct DataVolume {
  uint32_t sent;
  uint32_t received;
};

class ModemLink {
 public:
  ModemLink() = default;
  ~ModemLink();
  ModemLink(const ModemLink&) = delete;
  ModemLink& operator=(const ModemLink&) = delete;

  // ---- Network. The strength in dBm; on LTE the link quality is the RSRQ.
  std::optional<int32_t> signal_strength();
  std::optional<int32_t> link_quality();
  std::optional<uint32_t> cell_id();
  std::optional<uint16_t> area_code();        // The LAC or TAC.
  std::optional<uint8_t> radio_technology();  // A KVAX_NET_RAT_E.
  std::optional<uint16_t> mcc();
  std::optional<uint16_t> mnc();
  // `technology` is a KVAX_NET_EDRX_RAT_E.
  std::optional<EdrxSetting> edrx(uint8_t technology);
  bool set_edrx(uint8_t technology, uint8_t value, bool enabled);

  // ---- SMS
  std::optional<SmsCentreText> sms_centre();
  bool set_sms_centre(std::string_view address);
  // The module's count of sent messages, which wraps at 256.
  std::optional<uint8_t> sms_sent_counter();

  // ---- Power saving, with the timers in the modem's unit
  std::optional<bool> psm_enabled();
  bool set_psm_enabled(bool enabled);
  std::optional<uint32_t> psm_active_timer();
  bool set_psm_active_timer(uint32_t value);
  std::optional<uint32_t> psm_periodic_timer();
  bool set_psm_periodic_timer(uint32_t value);

  // ---- Data contexts, by cid or by APN class
  std::optional<uint8_t> cid_of_class(uint8_t apn_class);
  std::optional<ApnText> apn(uint8_t cid);
  bool set_apn(uint8_t cid, std::string_view apn);
  std::optional<ApnText> apn_of_class(uint8_t apn_class);
  bool set_apn_of_class(uint8_t apn_class, std::string_view apn);
  std::optional<uint32_t> pdp_type(uint8_t cid);  // A KVAX_PDP_TYPE_E.
  bool set_pdp_type(uint8_t cid, uint8_t type);
  std::optional<uint8_t> auth_type(uint8_t cid);  // 0 none, KVAX_PDP_AUTH_PAP or _CHAP.
  bool set_auth_type(uint8_t cid, uint8_t type);
  std::optional<ProfileNameText> profile_name(uint8_t cid);
  bool set_profile_name(uint8_t cid, std::string_view name);
  bool is_active(uint8_t cid);
  // The IPv4 address of the class's context, as dotted text; nothing while it has none.
  std::optional<util::FixedText<15>> own_address(uint8_t apn_class);
  // The bytes of the contexts 1 to `last_cid` that are defined, summed since power-on.
  std::optional<DataVolume> total_data_volume(uint8_t last_cid);

 private:
  // Notes the services that the link opens, so that it closes them and no others.
  void use(agent::Service service);
  KVAX_PDP_HANDLE pdp();

  uint8_t opened_ = 0;  // By bit of agent::Service.
  KVAX_PDP_HANDLE pdp_ = nullptr;
};

}  // namespace lwm2m::objects
