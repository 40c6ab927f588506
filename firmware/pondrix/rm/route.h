// Families that one program serves for the others.
#pragma once

#include "pondrix/rm/owner.h"

namespace pondrix {

// Fails for a family that is taken, and for the private one.
bool add_route(uint16_t family, OwnerId server);
// Those that it serves, and what other servers know of it.
void remove_routes(OwnerId owner);

// Passes a request to its family's server, or the server's own on to a requester, and gives the
// delivery's result. Nothing when the family is the firmware's.
std::optional<int32_t> follow_route(Owner& caller, const KVAX_RM_REQUEST& record);

}  // namespace pondrix
