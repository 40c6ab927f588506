// Where an agent's answers and unsolicited events go: the host's status lines and URCs and the
// customer programs' callbacks, which the LWM2M API registers here. Every call comes on the
// agent's own task, inside its loop's turn, so a sink may use the agent's client. Without a sink
// the events are only traced.
#pragma once

#include <cstdint>
#include <optional>

#include "lwm2m/agent/state_machine.h"
#include "lwm2m/common/agent.h"

namespace lwm2m::agent {

class AgentEvents {
 public:
  virtual ~AgentEvents() = default;

  // An agent's state machine, from before its first event until its task ends; the sink reads its
  // state for its answers.
  virtual void started(AgentId agent, const Lwm2mStateMachine& machine) = 0;
  virtual void stopped(AgentId agent) = 0;

  // The answer to a request that the agent's state machine took (0) or refused for now (4). The
  // sink completes the request's own work, such as a read, when it answers.
  virtual void respond(AgentId agent, PrimitiveCode request, const PrimitivePayload& payload,
                       uint8_t result) = 0;
  virtual void client_disabled(AgentId agent) = 0;
  virtual void ring(AgentId agent, RingType type, uint8_t apn_class) = 0;
  virtual void end_session(AgentId agent) = 0;
  virtual void info(AgentId agent, const InformationRecord& record) = 0;
  virtual void server_status(AgentId agent, uint8_t status, uint16_t short_server_id) = 0;
  virtual void monitor(AgentId agent, const Path& path) = 0;
  // The client's status texts ("REGISTERED", "BOOTSTRAPPING", ...).
  virtual void status(AgentId agent, const char* text, std::optional<uint16_t> short_server_id,
                      bool force) = 0;
};

// Null takes the sink away. It must outlive the agents.
void set_agent_events(AgentEvents* events);
AgentEvents* agent_events();

}  // namespace lwm2m::agent
