#include "lwm2m/agent/events.h"

#include <atomic>

namespace lwm2m::agent {
namespace {

std::atomic<AgentEvents*> sink = nullptr;
std::atomic<bool> urc_output_on = false;

}  // namespace

void set_agent_events(AgentEvents* events) { sink = events; }

AgentEvents* agent_events() { return sink; }

void set_urc_output(bool on) { urc_output_on = on; }

bool urc_output() { return urc_output_on; }

}  // namespace lwm2m::agent
