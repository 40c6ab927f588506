// The carrier's data profile: a VZW module that is not an IMS one uses, in the profile of APN
// class 3, the APN that the network gave at the LTE attach. The agent makes it so once a bootstrap
// when it gives up, so that its next start works on the network's APN.
#pragma once

#include <cstdint>

#include "lwm2m/common/agent.h"

namespace lwm2m::agent {

// The APN class of the carrier's internet profile.
inline constexpr uint8_t kCarrierApnClass = 3;
inline constexpr uint8_t kLastApnClass = 19;

// 0 when the profile is as it should be or is not this agent's to change; -1 when it could not be
// read or changed.
int update_carrier_apn_profile(AgentId agent);

// The update, unless one was made since the last bootstrap.
void update_apn_profile_once(AgentId agent);

}  // namespace lwm2m::agent
