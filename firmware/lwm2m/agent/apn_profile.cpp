#include "lwm2m/agent/apn_profile.h"

#include <optional>

#include "kvax/pdp/pdp.h"
#include "lwm2m/agent/connectivity.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

constexpr int kOk = 0;
constexpr int kFailed = -1;
constexpr uint8_t kDefaultCid = 1;

std::optional<ApnText> apn_of_class(const PdpService& pdp, uint8_t apn_class) {
  const uint8_t cid = pdp.apn_class_to_cid(apn_class);
  if (cid == 0) return std::nullopt;
  return pdp.apn_of_cid(cid);
}

std::optional<ApnText> attach_apn(const PdpService& pdp) {
  std::array<char, kApnMax + 1> apn{};
  if (kvax_pdp_get_attach_APN(pdp.handle(), apn.data(), apn.size()) != KVAX_SUCCESS) {
    return std::nullopt;
  }
  return ApnText(std::string_view(apn.data()));
}

// Another profile that has the APN already would make two of one; the whole APN is compared, as
// APNs longer than the contexts' table shows are allowed.
bool used_by_another_class(const PdpService& pdp, std::string_view apn, uint8_t excluded) {
  for (uint8_t apn_class = 1; apn_class <= kLastApnClass; ++apn_class) {
    if (apn_class == excluded) continue;
    const std::optional<ApnText> other = apn_of_class(pdp, apn_class);
    if (other && other->view() == apn) return true;
  }
  return false;
}

int set_apn_of_class(const PdpService& pdp, uint8_t apn_class, const ApnText& apn) {
  const uint8_t cid = pdp.apn_class_to_cid(apn_class);
  if (cid == 0 || kvax_pdp_APN_set(pdp.handle(), cid, apn.c_str()) != KVAX_SUCCESS) {
    LWM2M_ERROR("Error setting new APN profile for class %d.", apn_class);
    return kFailed;
  }
  LWM2M_INFO("New APN profile for calss %d %s.", apn_class, apn.c_str());
  return kOk;
}

}  // namespace

int update_carrier_apn_profile(AgentId agent) {
  const PdpService pdp;
  constexpr uint8_t apn_class = kCarrierApnClass;
  const std::optional<ApnText> default_apn = pdp.apn_of_cid(kDefaultCid);
  if (!default_apn) return kOk;
  const std::optional<ApnText> current =
      agent == AgentId::kVzw ? apn_of_class(pdp, apn_class) : std::nullopt;
  const std::optional<ApnText> attach = current ? attach_apn(pdp) : std::nullopt;
  if (!current || !attach) {
    LWM2M_ERROR("Error retrieving APN details for class %d.", apn_class);
    return kFailed;
  }
  LWM2M_INFO("APNs default %s current %s attach %s.", default_apn->c_str(), current->c_str(),
             attach->c_str());
  if (current->empty() || attach->empty() || !default_apn->empty()) {
    if (!default_apn->empty()) {
      LWM2M_INFO("Skip setting new APN profile for class %d. IMS module.", apn_class);
    } else {
      LWM2M_INFO("Skip setting new APN profile for class %d.", apn_class);
    }
    return kOk;
  }
  if (used_by_another_class(pdp, *attach, apn_class)) {
    LWM2M_INFO("Skip APN profile update for calss %d. Already exists.", apn_class);
    return kOk;
  }
  if (*current == *attach) {
    LWM2M_INFO("APN profile for calss %d up to date.", apn_class);
    return kOk;
  }
  return set_apn_of_class(pdp, apn_class, *attach);
}

void update_apn_profile_once(AgentId agent) {
  if (agent != AgentId::kVzw || apn_updates() != 0) return;
  LWM2M_INFO("Update APN profile.");
  if (update_carrier_apn_profile(agent) != kOk) LWM2M_ERROR("Error setting new APN profile.");
  set_apn_updates(true);
}

}  // namespace lwm2m::agent
