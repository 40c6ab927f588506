/*
 * Records control commands as one bit for each number, with the latest argument for those that
 * have a field. keep() collects them, one of the adapt functions rewrites the set for the kind of
 * port, and replay() sends and clears it.
 */
#include "atp/modem/pending_commands.h"

#include <utility>

namespace atp {
namespace {

namespace sio = platform::sio;

// Each undoes its partner.
constexpr std::pair<uint32_t, uint32_t> kOpposites[] = {
    {0, 1},   {3, 4},   {6, 7},   {8, 9},   {10, 11}, {33, 34},
    {35, 36}, {37, 38}, {68, 69}, {70, 71}, {73, 74},
};

}  // namespace

bool PendingCommands::keep(Command command, uint32_t& value) {
  const auto number = static_cast<uint32_t>(command);
  if (number >= sio::kCommandCount) return false;
  // A query cannot wait for a port, so it is answered on the spot with 1 and leaves no bit.
  if (command == Command::kIsDtrAsserted) {
    value = 1;
    return true;
  }
  pending_[number] = true;
  // Replay goes by number and not by arrival, so only the later of two opposites may remain: 1
  // followed by 0 leaves just 0.
  for (const auto& [one, other] : kOpposites) {
    if (number == one) pending_[other] = false;
    if (number == other) pending_[one] = false;
  }
  if (uint32_t* argument = argument_of(command)) *argument = value;
  return true;
}

void PendingCommands::adapt_to_uart(uint32_t stored_rate) {
  replace(Command::kEnableDtrEvent, Command::kEnableDtrEventExt);
  bit(Command::kSetFlowControl) = false;
  // Set even if no rate was asked for, so the port's stored rate is always sent and replaces a
  // kept one.
  bit(Command::kSetRate) = true;
  rate_ = stored_rate;
}

void PendingCommands::adapt_to_usb() {
  replace(Command::kEnableDtrEventExt, Command::kEnableDtrEvent);
  bit(Command::kSetCharacterFormat) = false;
}

void PendingCommands::replay(sio::PortId port) {
  for (uint32_t number = 0; number < sio::kCommandCount; ++number) {
    if (!pending_[number]) continue;
    const uint32_t* argument = argument_of(Command{number});
    uint32_t value = argument ? *argument : 0;
    sio::control(port, Command{number}, value);
  }
  pending_.reset();
}

void PendingCommands::replace(Command from, Command to) {
  if (bit(from)) bit(to) = true;
  bit(from) = false;
}

uint32_t* PendingCommands::argument_of(Command command) {
  switch (command) {
    case Command::kEnableDtrEvent:
    case Command::kEnableDtrEventExt:
      return &dtr_event_;
    case Command::kSetFlowControl:
      return &flow_control_;
    case Command::kSetRateNow:
    case Command::kSetRate:
      return &rate_;
    case Command::kSetCharacterFormat:
      return &character_format_;
    default:
      return nullptr;
  }
}

}  // namespace atp
