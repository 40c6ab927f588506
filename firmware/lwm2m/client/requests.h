// Answers the requests of servers.
#pragma once

#include "lwm2m/client/core.h"

namespace lwm2m {

// Who sent a request.
struct Requester {
  Origin origin;
  uint16_t short_server_id;
};

// Nothing for a stranger.
std::optional<KnownPeer> find_known_peer(Lwm2mCoreContext& core, const Address& sender);

Response handle_server_request(Lwm2mCoreContext& core, const Request& request);

// The four kinds of request that carry values. Access has been checked. None begins before all of
// its payload has been found in order and every value has passed its resource's check; only a
// Create is undone when a write fails after that.
Code replace_values(Lwm2mCoreContext& core, const Request& request, const Path& path);
Code update_values(Lwm2mCoreContext& core, const Request& request, const Path& path, Origin origin);
Code bootstrap_values(Lwm2mCoreContext& core, const Request& request, const Path& path);
Response create_from_values(Lwm2mCoreContext& core, const Request& request, const Path& object,
                            const Requester& requester);

}  // namespace lwm2m
