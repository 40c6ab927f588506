#include "lwm2m/agent/events.h"

#include <atomic>

namespace lwm2m::agent {
namespace {

std::atomic<AgentEvents*> sink = nullptr;

}  // namespace

void set_agent_events(AgentEvents* events) { sink = events; }

AgentEvents* agent_events() { return sink; }

}  // namespace lwm2m::agent
