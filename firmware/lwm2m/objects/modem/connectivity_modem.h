// What the connectivity, statistics and location objects ask of the modem, as plain calls.
//
// The network, SMS and power-saving services answer on their own task; each call here sends one
// request, waits for its answer and gives nothing when the modem refused or failed. One link
// belongs to one task, which must not share it: a service has one answer slot per link.
#pragma once

#include <cstdint>
#include <optional>

#include "kvax/net.h"
#include "kvax/os/sync.h"
#include "kvax/pdp.h"
#include "kvax/psm/psm.h"
#include "kvax/sms.h"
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
  struct NetworkAnswer {
    uint32_t event = 0;
    bool failed = true;
    int32_t strength = 0;
    int32_t quality = 0;
    KVAX_NET_REG_STATUS registration = {};
    KVAX_NET_OPERATOR operator_info = {};
    KVAX_NET_EDRX edrx = {};
    bool done = false;
  };
  struct SmsAnswer {
    bool failed = true;
    SmsCentreText centre;
  };
  struct PsmAnswer {
    bool failed = true;
    uint32_t value = 0;
  };

  static void on_network(void* handle, uint32_t event, uint32_t size, void* response,
                         void* context);
  static void on_sms(void* handle, uint32_t event, uint32_t size, void* response, void* context);
  static void on_psm(void* handle, uint32_t event, uint32_t size, void* response, void* context);

  bool open_network();
  bool open_sms();
  bool open_psm();
  KVAX_PDP_HANDLE pdp();
  // Sends a request and waits for the flag that its callback sets.
  template <typename Request>
  bool exchange(uint32_t flag, Request request);

  kvax::EventFlags answers_;
  KVAX_NET_HANDLE net_ = nullptr;
  KVAX_SMS_HANDLE sms_ = nullptr;
  KVAX_PSM_HANDLE psm_ = nullptr;
  KVAX_PDP_HANDLE pdp_ = nullptr;
  NetworkAnswer network_;
  SmsAnswer sms_answer_;
  PsmAnswer psm_answer_;
};

}  // namespace lwm2m::objects
