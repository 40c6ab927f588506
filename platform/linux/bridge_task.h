// The multiplexer's end of the bridge's task.
#pragma once

#include "platform/bridge_task.h"

namespace platform::host {

// These return when the task has done it.
void run_bridge_command(const bridge::TaskCommand& command);
void leave_mux_mode();

bool mux_port_carries_data(sio::PortId port);

}  // namespace platform::host
