// The modem's end of the bridge, and the drivers' end of the control commands for physical ports.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sio.h"

namespace platform::host {

// Waits for at least one byte; none when the time is up. What is not taken holds up the sender.
std::string receive_on_bridge(unsigned slot, Ticks timeout);
// Waits while the slot's buffers are all in use. Bytes for a closed slot are dropped.
void send_on_bridge(unsigned slot, std::string_view bytes);

// Lets a port's driver act on each command of sio::control(). The handler is given the stream that
// was bound to the port, and for a query the last value that was set, which it may replace.
void on_port_control(sio::PortId port,
                     std::function<void(void* stream, sio::Command, uint32_t& value)> handler);

// The value with which a command last reached a port; nothing when it never has.
std::optional<uint32_t> last_port_control(sio::PortId port, sio::Command command);

}  // namespace platform::host
