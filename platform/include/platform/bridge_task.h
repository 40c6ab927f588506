// The bridge's task, which has the firmware process its commands, and the multiplexer's ports.
#pragma once

#include <array>
#include <cstdint>

#include "platform/sio.h"

namespace platform::bridge {

// The numbers between these belong to lines and flow control that the virtual ports lack.
enum class CommandId : uint8_t {
  kOpen = 0,
  kClose = 1,
  kDtrOff = 4,
  kDtrOn = 5,
  kCloseMuxPort = 23,
  kLineLow = 25,  // The host has changed a line of the device behind the port.
  kLineHigh = 26,
};

struct TaskCommand {
  CommandId id;
  sio::PortId port;
};

// Both run on the bridge's task and may wait.
struct TaskHooks {
  void (*process)(const TaskCommand& command);
  void (*leave_mux_mode)();
};

void start_task(const TaskHooks& hooks);
// Before the task has started, a command is lost.
void post(const TaskCommand& command);

// ---- The three logical channels of the 27.010 multiplexer. They lead straight to the modem.

inline constexpr std::array<sio::PortId, 3> kMuxPorts = {3841, 3842, 3843};

constexpr bool is_mux_port(sio::PortId port) {
  return port >= kMuxPorts.front() && port <= kMuxPorts.back();
}

// A channel carries data while it is open and has DTR, which opening it sets.
void open_mux_port(sio::PortId port);
void close_mux_port(sio::PortId port);
void set_mux_dtr(sio::PortId port, bool on);

}  // namespace platform::bridge
