// The run of an agent once it is set up: the maker's agent waits to be enabled, then every agent
// steps its client and keeps its context and handles in line with its state machine.
#pragma once

#include "kvax/os/sync.h"
#include "lwm2m/agent/agent_host.h"
#include "lwm2m/agent/config.h"
#include "lwm2m/agent/profile_handles.h"
#include "lwm2m/client/client.h"

namespace lwm2m::agent {

// The maker's agent is idle until a host or program enables it, or until it enables itself when
// it comes back from power saving enabled.
void wait_for_enable(AgentHost& host, AgentId id, const kvax::EventFlags& flags);

// Keeps the context up and steps the client until the agent is asked to stop. Whatever touches
// the client holds its turn, since the modem side's hooks call in from another task.
void run_loop(Lwm2mClient& client, const Lwm2mClientConfig& config, AgentHost& host,
              Connection& connection, ProfileHandles& handles);

}  // namespace lwm2m::agent
