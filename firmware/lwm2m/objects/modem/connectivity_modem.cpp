#include "lwm2m/objects/modem/connectivity_modem.h"

#include <cstring>

#include "kvax/info.h"
#include "lwm2m/common/log.h"

namespace lwm2m::objects {
namespace {

// One flag per service: a link never has two requests of the same service out at once.
constexpr uint32_t kNetworkFlag = 1;
constexpr uint32_t kSmsFlag = 8;
constexpr uint32_t kPsmFlag = 16;

constexpr size_t kIpv4Size = 4;

bool is_lte(uint8_t rat) {
  return rat == KVAX_NET_RAT_LTE || rat == KVAX_NET_RAT_LTE_M1 || rat == KVAX_NET_RAT_LTE_NB1;
}

}  // namespace

ModemLink::~ModemLink() {
  if (net_ && kvax_net_deinit(net_) != KVAX_SUCCESS) LWM2M_ERROR("KVAX_NET deinit failed!");
  if (sms_ && kvax_sms_deinit(sms_) != KVAX_SUCCESS) LWM2M_ERROR("KVAX_SMS deinit failed!");
  if (psm_ && kvax_psm_deinit(psm_) != KVAX_SUCCESS) LWM2M_ERROR("KVAX_PSM deinit failed!");
  if (pdp_ && kvax_pdp_deinit(pdp_) != KVAX_SUCCESS) LWM2M_ERROR("KVAX_PDP deinit failed!");
}

template <typename Request>
bool ModemLink::exchange(uint32_t flag, Request request) {
  if (!answers_ && !answers_.create("OSEV")) return false;
  // A flag left over from an answer that came after its caller had gone is no answer to this one.
  answers_.clear(flag);
  if (request() != KVAX_SUCCESS) return false;
  return answers_.wait(flag).has_value();
}

// ---- Network

void ModemLink::on_network(void*, uint32_t event, uint32_t size, void* response, void* context) {
  auto& link = *static_cast<ModemLink*>(context);
  NetworkAnswer& answer = link.network_;
  answer.event = event;
  answer.failed = response == nullptr || size == 0 || *static_cast<uint8_t*>(response) != 0;
  if (!answer.failed) {
    switch (event) {
      case KVAX_NET_GET_SIGNAL_INFO_RESP: {
        const auto& signal = *static_cast<const KVAX_NET_SIGNAL*>(response);
        answer.strength = signal.rssi;
        answer.quality = 0;
        if (is_lte(signal.rat) && signal.extra &&
            signal.extra_length >= sizeof(KVAX_NET_SIGNAL_LTE)) {
          const auto& lte = *static_cast<const KVAX_NET_SIGNAL_LTE*>(signal.extra);
          answer.strength = lte.rsrp;
          answer.quality = lte.rsrq;
        }
        break;
      }
      case KVAX_NET_GET_REG_STATUS_INFO_RESP:
        answer.registration = *static_cast<const KVAX_NET_REG_STATUS*>(response);
        break;
      case KVAX_NET_GET_CURRENT_OPERATOR_INFO_RESP:
        answer.operator_info = *static_cast<const KVAX_NET_OPERATOR*>(response);
        break;
      case KVAX_NET_GET_EDRX_INFO_RESP:
        answer.edrx = *static_cast<const KVAX_NET_EDRX*>(response);
        break;
      case KVAX_NET_SET_EDRX_INFO_RESP:
        answer.done = static_cast<const KVAX_NET_OUTCOME*>(response)->done != 0;
        break;
      default:
        LWM2M_WARNING("H %p - Unexpected NET callback! (%u)", static_cast<void*>(link.net_),
                      static_cast<unsigned>(event));
        answer.failed = true;
    }
  }
  link.answers_.set(kNetworkFlag);
}

bool ModemLink::open_network() {
  if (net_) return true;
  if (kvax_net_init(&net_, on_network, this) == KVAX_SUCCESS) return true;
  LWM2M_ERROR("KVAX_NET init failed!");
  net_ = nullptr;
  return false;
}

std::optional<int32_t> ModemLink::signal_strength() {
  if (!open_network() || !exchange(kNetworkFlag, [this] { return kvax_net_get_signal_info(net_); }))
    return std::nullopt;
  if (network_.failed || network_.event != KVAX_NET_GET_SIGNAL_INFO_RESP) return std::nullopt;
  return network_.strength;
}

std::optional<int32_t> ModemLink::link_quality() {
  if (!signal_strength()) return std::nullopt;
  return network_.quality;
}

std::optional<uint32_t> ModemLink::cell_id() {
  if (!open_network() ||
      !exchange(kNetworkFlag, [this] { return kvax_net_get_reg_status_info(net_); }))
    return std::nullopt;
  if (network_.failed || network_.event != KVAX_NET_GET_REG_STATUS_INFO_RESP) return std::nullopt;
  return network_.registration.cell_id;
}

std::optional<uint16_t> ModemLink::area_code() {
  if (!cell_id()) return std::nullopt;
  return network_.registration.area;
}

std::optional<uint8_t> ModemLink::radio_technology() {
  if (!cell_id()) return std::nullopt;
  return network_.registration.rat;
}

std::optional<uint16_t> ModemLink::mcc() {
  if (!open_network() ||
      !exchange(kNetworkFlag, [this] { return kvax_net_get_current_operator_info(net_); }))
    return std::nullopt;
  if (network_.failed || network_.event != KVAX_NET_GET_CURRENT_OPERATOR_INFO_RESP)
    return std::nullopt;
  return network_.operator_info.mcc;
}

std::optional<uint16_t> ModemLink::mnc() {
  if (!mcc()) return std::nullopt;
  return network_.operator_info.mnc;
}

std::optional<EdrxSetting> ModemLink::edrx(uint8_t technology) {
  if (!open_network() ||
      !exchange(kNetworkFlag, [&] { return kvax_net_get_edrx_info(net_, technology); }))
    return std::nullopt;
  if (network_.failed || network_.event != KVAX_NET_GET_EDRX_INFO_RESP) return std::nullopt;
  return EdrxSetting{network_.edrx.value, network_.edrx.enabled != 0};
}

bool ModemLink::set_edrx(uint8_t technology, uint8_t value, bool enabled) {
  if (!open_network() || !exchange(kNetworkFlag, [&] {
        return kvax_net_set_edrx_info(net_, technology, value, enabled ? 1 : 0);
      }))
    return false;
  return !network_.failed && network_.event == KVAX_NET_SET_EDRX_INFO_RESP && network_.done;
}

// ---- SMS

void ModemLink::on_sms(void*, uint32_t event, uint32_t size, void* response, void* context) {
  auto& link = *static_cast<ModemLink*>(context);
  SmsAnswer& answer = link.sms_answer_;
  answer.failed = true;
  if (response != nullptr && size != 0) {
    if (event == KVAX_SMS_SET_SCA_RESP) {
      const auto& outcome = *static_cast<const KVAX_SMS_OUTCOME*>(response);
      answer.failed = outcome.failed != 0;
    } else if (event == KVAX_SMS_GET_SCA_RESP) {
      const auto& centre = *static_cast<const KVAX_SMS_SCA*>(response);
      // The size counts the terminator; anything else is not a text that can be trusted.
      const size_t length = centre.digits ? strnlen(centre.digits, centre.size) : 0;
      answer.failed = centre.failed != 0 || centre.digits == nullptr || centre.size != length + 1 ||
                      length > KVAX_SMS_MAX_SCA;
      if (!answer.failed) answer.centre.assign({centre.digits, length});
    } else {
      LWM2M_WARNING("H %p - Unexpected SMS callback! (%u)", static_cast<void*>(link.sms_),
                    static_cast<unsigned>(event));
    }
  }
  link.answers_.set(kSmsFlag);
}

bool ModemLink::open_sms() {
  if (sms_) return true;
  if (kvax_sms_init(&sms_, on_sms, this) == KVAX_SUCCESS) return true;
  LWM2M_ERROR("kvax_sms_init failed!");
  sms_ = nullptr;
  return false;
}

std::optional<SmsCentreText> ModemLink::sms_centre() {
  if (!open_sms() || !exchange(kSmsFlag, [this] { return kvax_sms_get_sca(sms_); }) ||
      sms_answer_.failed)
    return std::nullopt;
  return sms_answer_.centre;
}

bool ModemLink::set_sms_centre(std::string_view address) {
  if (address.size() > KVAX_SMS_MAX_SCA) return false;
  const SmsCentreText text(address);
  return open_sms() && exchange(kSmsFlag, [&] { return kvax_sms_set_sca(sms_, text.c_str()); }) &&
         !sms_answer_.failed;
}

std::optional<uint8_t> ModemLink::sms_sent_counter() {
  KVAX_INFO_HANDLE info = nullptr;
  if (kvax_info_init(&info) != KVAX_SUCCESS) return std::nullopt;
  const char* text = nullptr;
  std::optional<uint8_t> counter;
  if (kvax_info_get(info, KVAX_INFO_SMS_TX_COUNTER, &text) == KVAX_SUCCESS && text)
    counter = static_cast<uint8_t>(text[0]);
  kvax_info_deinit(info);
  return counter;
}

// ---- Power saving

void ModemLink::on_psm(void*, uint32_t event, uint32_t size, void* response, void* context) {
  auto& link = *static_cast<ModemLink*>(context);
  PsmAnswer& answer = link.psm_answer_;
  answer.failed = true;
  if (response != nullptr && size != 0) {
    switch (event) {
      case KVAX_PSM_GET_ENABLED_ANSWER: {
        const auto& report = *static_cast<const KVAX_PSM_ENABLED_REPORT*>(response);
        answer.failed = report.result != KVAX_PSM_OK;
        answer.value = report.enabled;
        break;
      }
      case KVAX_PSM_GET_ACTIVE_TIMER_ANSWER:
      case KVAX_PSM_GET_PERIODIC_TIMER_ANSWER: {
        const auto& report = *static_cast<const KVAX_PSM_TIMER_REPORT*>(response);
        answer.failed = report.result != KVAX_PSM_OK;
        answer.value = report.value;
        break;
      }
      case KVAX_PSM_SET_ENABLED_ANSWER:
      case KVAX_PSM_SET_ACTIVE_TIMER_ANSWER:
      case KVAX_PSM_SET_PERIODIC_TIMER_ANSWER: {
        const auto& report = *static_cast<const KVAX_PSM_SET_REPORT*>(response);
        answer.failed = report.result != KVAX_PSM_OK || !report.done;
        break;
      }
      default:
        LWM2M_WARNING("H %p - Unexpected PSM callback! (%u)", static_cast<void*>(link.psm_),
                      static_cast<unsigned>(event));
    }
  }
  link.answers_.set(kPsmFlag);
}

bool ModemLink::open_psm() {
  if (psm_) return true;
  if (kvax_psm_init(&psm_, on_psm, this) == KVAX_SUCCESS) return true;
  LWM2M_ERROR("kvax_psm_init failed!");
  psm_ = nullptr;
  return false;
}

std::optional<bool> ModemLink::psm_enabled() {
  if (!open_psm() || !exchange(kPsmFlag, [this] { return kvax_psm_get_psm_enabled(psm_); }) ||
      psm_answer_.failed)
    return std::nullopt;
  return psm_answer_.value != 0;
}

bool ModemLink::set_psm_enabled(bool enabled) {
  return open_psm() &&
         exchange(kPsmFlag, [&] { return kvax_psm_set_psm_enabled(psm_, enabled ? 1 : 0); }) &&
         !psm_answer_.failed;
}

std::optional<uint32_t> ModemLink::psm_active_timer() {
  if (!open_psm() || !exchange(kPsmFlag, [this] { return kvax_psm_get_active_timer(psm_); }) ||
      psm_answer_.failed)
    return std::nullopt;
  return psm_answer_.value;
}

bool ModemLink::set_psm_active_timer(uint32_t value) {
  return open_psm() && exchange(kPsmFlag, [&] { return kvax_psm_set_active_timer(psm_, value); }) &&
         !psm_answer_.failed;
}

std::optional<uint32_t> ModemLink::psm_periodic_timer() {
  if (!open_psm() || !exchange(kPsmFlag, [this] { return kvax_psm_get_periodic_timer(psm_); }) ||
      psm_answer_.failed)
    return std::nullopt;
  return psm_answer_.value;
}

bool ModemLink::set_psm_periodic_timer(uint32_t value) {
  return open_psm() &&
         exchange(kPsmFlag, [&] { return kvax_psm_set_periodic_timer(psm_, value); }) &&
         !psm_answer_.failed;
}

// ---- Data contexts. These calls answer at once.

KVAX_PDP_HANDLE ModemLink::pdp() {
  if (!pdp_ && kvax_pdp_init(&pdp_, nullptr, nullptr) != KVAX_SUCCESS) {
    LWM2M_ERROR("KVAX_PDP init failed!");
    pdp_ = nullptr;
  }
  return pdp_;
}

std::optional<uint8_t> ModemLink::cid_of_class(uint8_t apn_class) {
  uint8_t cid = 0;
  if (!pdp() || kvax_pdp_apnclass2cid(pdp_, apn_class, &cid) != KVAX_SUCCESS) {
    LWM2M_DEBUG("kvax_pdp_apnclass2cid fails.");
    return std::nullopt;
  }
  return cid;
}

std::optional<ApnText> ModemLink::apn(uint8_t cid) {
  char text[KVAX_PDP_MAX_APN + 1] = "";
  if (!pdp() || kvax_pdp_APN_get(pdp_, cid, text, sizeof text) != KVAX_SUCCESS) return std::nullopt;
  return ApnText(text);
}

bool ModemLink::set_apn(uint8_t cid, std::string_view apn) {
  if (apn.size() > KVAX_PDP_MAX_APN) return false;
  const ApnText text(apn);
  return pdp() && kvax_pdp_APN_set(pdp_, cid, text.c_str()) == KVAX_SUCCESS;
}

std::optional<ApnText> ModemLink::apn_of_class(uint8_t apn_class) {
  const auto cid = cid_of_class(apn_class);
  return cid ? apn(*cid) : std::nullopt;
}

bool ModemLink::set_apn_of_class(uint8_t apn_class, std::string_view apn) {
  const auto cid = cid_of_class(apn_class);
  return cid && set_apn(*cid, apn);
}

std::optional<uint32_t> ModemLink::pdp_type(uint8_t cid) {
  uint32_t type = 0;
  if (!pdp() || kvax_pdp_type_get(pdp_, cid, &type) != KVAX_SUCCESS) return std::nullopt;
  return type;
}

bool ModemLink::set_pdp_type(uint8_t cid, uint8_t type) {
  return pdp() && kvax_pdp_type_set(pdp_, cid, type) == KVAX_SUCCESS;
}

std::optional<uint8_t> ModemLink::auth_type(uint8_t cid) {
  uint8_t type = 0;
  if (!pdp() || kvax_pdp_authtype_get(pdp_, cid, &type) != KVAX_SUCCESS) return std::nullopt;
  return type;
}

bool ModemLink::set_auth_type(uint8_t cid, uint8_t type) {
  return pdp() && kvax_pdp_authtype_set(pdp_, cid, type) == KVAX_SUCCESS;
}

std::optional<ProfileNameText> ModemLink::profile_name(uint8_t cid) {
  char text[KVAX_PDP_MAX_PROFILE_NAME + 1] = "";
  if (!pdp() || kvax_pdp_profile_name_get(pdp_, cid, text, sizeof text) != KVAX_SUCCESS)
    return std::nullopt;
  return ProfileNameText(text);
}

bool ModemLink::set_profile_name(uint8_t cid, std::string_view name) {
  if (name.size() > KVAX_PDP_MAX_PROFILE_NAME) return false;
  const ProfileNameText text(name);
  return pdp() && kvax_pdp_profile_name_set(pdp_, cid, text.c_str()) == KVAX_SUCCESS;
}

bool ModemLink::is_active(uint8_t cid) {
  uint8_t status = 0;
  return pdp() && kvax_pdp_get_status(pdp_, cid, &status) == KVAX_SUCCESS && status == 1;
}

std::optional<util::FixedText<15>> ModemLink::own_address(uint8_t apn_class) {
  const auto cid = cid_of_class(apn_class);
  uint8_t address[kIpv4Size] = {};
  if (!cid || kvax_pdp_get_my_ip(pdp_, *cid, KVAX_PDP_IPV4, address) != KVAX_SUCCESS)
    return std::nullopt;
  if (address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] == 0) return std::nullopt;
  return util::format<15>("%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
}

std::optional<DataVolume> ModemLink::total_data_volume(uint8_t last_cid) {
  DataVolume total = {};
  for (uint8_t cid = 1; cid <= last_cid; ++cid) {
    if (!pdp_type(cid)) continue;
    DataVolume one = {};
    if (kvax_pdp_datavol_get(pdp_, cid, KVAX_PDP_DATAVOL_TOTAL, &one.sent, &one.received) !=
        KVAX_SUCCESS)
      return std::nullopt;
    total.sent += one.sent;
    total.received += one.received;
  }
  return total;
}

}  // namespace lwm2m::objects
