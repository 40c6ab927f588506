// The control commands that a virtual device was given before it had a physical port.
#pragma once

#include <bitset>

#include "platform/sio.h"

namespace atp {

class PendingCommands {
 public:
  using Command = platform::sio::Command;

  constexpr PendingCommands() = default;
  explicit PendingCommands(uint32_t rate) : rate_(rate) {}

  // False for a number that is no command.
  bool keep(Command command, uint32_t& value);

  // Each kind of port has its own form of some commands, and does not know others.
  void adapt_to_uart(uint32_t stored_rate);
  void adapt_to_usb();

  // Gives them to the port in the order of their numbers, and forgets them.
  void replay(platform::sio::PortId port);

 private:
  auto bit(Command command) { return pending_[static_cast<size_t>(command)]; }
  void replace(Command from, Command to);
  // Null for a command whose argument is not kept.
  uint32_t* argument_of(Command command);

  std::bitset<platform::sio::kCommandCount> pending_;
  uint32_t dtr_event_ = 0;
  uint32_t flow_control_ = 0;
  uint32_t rate_ = platform::sio::kDefaultRateCode;
  uint32_t character_format_ = 0;
};

}  // namespace atp
