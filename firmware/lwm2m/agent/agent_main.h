// The agent tasks and the start task that creates them. Each agent owns one LWM2M client and
// steps it, with its CoAP and DTLS engines, from its own loop.
#pragma once

#include <string_view>

namespace lwm2m::agent {

// The start task "lwm2m": decides from the files it finds which agents run, starts them and ends.
void lwm2m_start_task();

// The operator that the start task read from the modem; empty before it or without one.
std::string_view module_operator();

// The body of an agent task. The configuration path must outlive the task.
void lwm2m_agent_main(const char* config_path);

}  // namespace lwm2m::agent
