#include "lwm2m/objects/modem/connectivity_modem.h"

#include <cstring>

#include "lwm2m/agent/device_services.h"
#include "lwm2m/common/log.h"

namespace lwm2m::objects {
namespace {

constexpr size_t kIpv4Size = 4;
constexpr agent::Service kLinkServices[] = {agent::Service::kNet, agent::Service::kSms,
                                            agent::Service::kPsm};

uint8_t bit_of(agent::Service service) {
  return static_cast<uint8_t>(1u << static_cast<int>(service));
}

}  // namespace

ModemLink::~ModemLink() {
  for (const agent::Service service : kLinkServices) {
    if (opened_ & bit_of(service)) agent::service_deinit(service);
  }
  if (pdp_ && kvax_pdp_deinit(pdp_) != KVAX_SUCCESS) LWM2M_ERROR("KVAX_PDP deinit failed!");
}

void ModemLink::use(agent::Service service) {
  if (agent::service_is_open(service)) return;
  if (agent::service_init(service) == 0) opened_ |= bit_of(service);
}

// ---- Network

std::optional<int32_t> ModemLink::signal_strength() {
  use(agent::Service::kNet);
  return agent::net_signal_strength();
}

std::optional<int32_t> ModemLink::link_quality() {
  use(agent::Service::kNet);
  return agent::net_link_quality();
}

std::optional<uint32_t> ModemLink::cell_id() {
  use(agent::Service::kNet);
  return agent::net_cell_id();
}

std::optional<uint16_t> ModemLink::area_code() {
  use(agent::Service::kNet);
  return agent::net_area_code();
}

std::optional<uint8_t> ModemLink::radio_technology() {
  use(agent::Service::kNet);
  return agent::net_access_technology();
}

std::optional<uint16_t> ModemLink::mcc() {
  use(agent::Service::kNet);
  return agent::net_mcc();
}

std::optional<uint16_t> ModemLink::mnc() {
  use(agent::Service::kNet);
  return agent::net_mnc();
}

std::optional<EdrxSetting> ModemLink::edrx(uint8_t technology) {
  use(agent::Service::kNet);
  const auto edrx = agent::net_edrx(technology);
  if (!edrx) return std::nullopt;
  return EdrxSetting{edrx->value, edrx->mode != 0};
}

bool ModemLink::set_edrx(uint8_t technology, uint8_t value, bool enabled) {
  use(agent::Service::kNet);
  return agent::net_set_edrx(technology, {.value = value, .mode = uint8_t{enabled}}) ==
         agent::kServiceOk;
}

// ---- SMS

std::optional<SmsCentreText> ModemLink::sms_centre() {
  use(agent::Service::kSms);
  const auto centre = agent::sms_centre();
  if (!centre) return std::nullopt;
  return SmsCentreText(centre->view());
}

bool ModemLink::set_sms_centre(std::string_view address) {
  use(agent::Service::kSms);
  return agent::sms_set_centre(address) == agent::kServiceOk;
}

std::optional<uint8_t> ModemLink::sms_sent_counter() {
  return agent::InfoService().sms_tx_counter();
}

// ---- Power saving

std::optional<bool> ModemLink::psm_enabled() {
  use(agent::Service::kPsm);
  const auto enabled = agent::psm_param(agent::PsmParam::kEnabled);
  if (!enabled) return std::nullopt;
  return *enabled != 0;
}

bool ModemLink::set_psm_enabled(bool enabled) {
  use(agent::Service::kPsm);
  return agent::psm_set_param(agent::PsmParam::kEnabled, enabled ? 1 : 0) == agent::kServiceOk;
}

std::optional<uint32_t> ModemLink::psm_active_timer() {
  use(agent::Service::kPsm);
  return agent::psm_param(agent::PsmParam::kActiveTimer);
}

bool ModemLink::set_psm_active_timer(uint32_t value) {
  use(agent::Service::kPsm);
  return agent::psm_set_param(agent::PsmParam::kActiveTimer, value) == agent::kServiceOk;
}

std::optional<uint32_t> ModemLink::psm_periodic_timer() {
  use(agent::Service::kPsm);
  return agent::psm_param(agent::PsmParam::kPeriodicTimer);
}

bool ModemLink::set_psm_periodic_timer(uint32_t value) {
  use(agent::Service::kPsm);
  return agent::psm_set_param(agent::PsmParam::kPeriodicTimer, value) == agent::kServiceOk;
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
