// The modem's wireless data service and its context profiles, which outlive the power. Profiles 1
// and 2 come from the factory. +CGDCONT works on the same ones.
//
// Control command:
//   data attach-apn [APN|-]     gives or sets the APN that the network gave at the LTE attach; "-"
//                               makes it the attach profile's (profile 1) again
#pragma once

#include "platform/qmi/wds.h"
#include "simulator/modem/service.h"

namespace modem {

inline constexpr uint8_t kLastProfile = 24;

std::optional<qmi::wds::Profile> read_profile(uint8_t index);
bool write_profile(uint8_t index, const qmi::wds::Profile& profile);
void delete_profile(uint8_t index);

// Starts at the first call.
Service& wds_service();

}  // namespace modem
