// Object 33211, with which the maker's server switches module services, sets the period of the
// agent's observation polling and names critical resources; and that polling.
#pragma once

#include "lwm2m/client/client.h"

namespace lwm2m::xml {

inline constexpr int32_t kServiceManagementObject = 33211;

// Defines the object and its instance 0. False when the client refused it.
bool define_service_management(Lwm2mClient& client);
void unload_service_management(Lwm2mClient& client);

// One pass of the agent's loop. Every two seconds at most: each period/2-th pass flags every
// object that programs do not define as changed, the others flag the critical resources.
void poll_observations(Lwm2mClient& client);

}  // namespace lwm2m::xml
