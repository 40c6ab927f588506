// The file service's way into the agents: the modem side reads, writes and executes resources of
// an agent's client by writing to "/sys/lwm2m/lwcommand".
#pragma once

#include "services/file_hooks.h"

namespace lwm2m::agent {

// Each call binds the service's thread to the request's agent and takes that client's turn.
int agent_read_hook(const QmiFsLwm2mRequest* request, const void** data, uint32_t* length,
                    int* type);
int agent_config_hook(const QmiFsLwm2mRequest* request, const char* text, QmiFsConfigMode mode);
int agent_command_hook(const QmiFsLwm2mRequest* request);

void register_file_hooks();

}  // namespace lwm2m::agent
