// Control command: `pin N` gives "in" or "out" and the level; `pin N 0|1` drives it from outside.
#include "platform/gpio.h"

#include <array>
#include <string>
#include <utility>

#include "platform/linux/control.h"

namespace platform::gpio {
namespace {

// Only configure checks this; the drive strength has no effect on a pin's level.
constexpr uint8_t kStrongestDrive = 7;

constexpr std::pair<std::string_view, Pin> kSignals[] = {
    {"uart1_tx", 0},  {"uart1_rx", 1},  {"uart1_cts", 2},     {"uart1_rfr", 3},
    {"uart2_tx", 12}, {"uart2_rx", 13}, {"power_saving", 24},
};

struct PinState {
  // An output shows what was written to it. An input shows the outside level, or without one its
  // pull: high for kUp, low otherwise.
  bool level() const {
    return config.direction == Direction::kOutput ? driven
                                                  : outside.value_or(config.pull == Pull::kUp);
  }

  Config config;
  // Kept for an input as well, so a level written beforehand appears once the pin becomes an
  // output.
  bool driven = false;
  // Empty until the pin command sets a level, which then overrides the pull. Nothing here empties
  // it again, and configure leaves it alone.
  std::optional<bool> outside;
  Trigger trigger = Trigger::kBothEdges;
  InterruptHandler handler = nullptr;
  bool interrupt_enabled = false;
};

std::array<PinState, kPinCount> pins;

// Makes a change to a pin, and interrupts if that changed its level.
template <typename Change>
void change_pin(Pin number, Change change) {
  PinState& pin = pins[number];
  // Comparing the level around the change means that a new configuration can interrupt too: taking
  // the pull-up from an undriven input lowers it from 1 to 0.
  const bool before = pin.level();
  change(pin);
  if (pin.level() == before || !pin.handler || !pin.interrupt_enabled) return;
  // Level triggers act like edges here, since only a change gets this far: kHigh fires like
  // kRising, once per change from 0 to 1.
  const bool wants_high = pin.trigger == Trigger::kHigh || pin.trigger == Trigger::kRising;
  // The change is already in place, so a handler that reads the pin sees the new level.
  if (pin.trigger == Trigger::kBothEdges || wants_high == pin.level()) pin.handler(number);
}

std::optional<host::Reply> pin_command(host::Arguments& arguments) {
  const auto number = arguments.number();
  // The range is checked on the full number, before the cast to Pin could shorten it.
  if (!number || *number >= kPinCount) return std::nullopt;
  const PinState& pin = pins[*number];
  if (!arguments.empty()) {
    const auto level = arguments.number();
    if (!level || *level > 1) return std::nullopt;
    change_pin(static_cast<Pin>(*number), [&](PinState& state) { state.outside = *level == 1; });
  }
  const std::string direction = pin.config.direction == Direction::kOutput ? "out " : "in ";
  // Reads the pin after the change. For an output the outside level is stored, but the reply still
  // gives the driven one.
  return host::Reply{true, direction + std::to_string(pin.level())};
}

const host::ControlCommand kPinCommand("pin", "N [0|1]", pin_command);

}  // namespace

std::optional<Pin> find_pin(std::string_view signal) {
  for (const auto& [name, pin] : kSignals) {
    if (name == signal) return pin;
  }
  return std::nullopt;
}

bool configure(Pin pin, const Config& config) {
  // The comparison with kUp catches numbers cast to Pull that lie beyond its last value.
  if (pin >= kPinCount || config.pull > Pull::kUp || config.drive > kStrongestDrive) return false;
  change_pin(pin, [&](PinState& state) { state.config = config; });
  return true;
}

bool write(Pin pin, bool high) {
  if (pin >= kPinCount) return false;
  change_pin(pin, [&](PinState& state) { state.driven = high; });
  return true;
}

std::optional<bool> read(Pin pin) {
  if (pin >= kPinCount) return std::nullopt;
  return pins[pin].level();
}

// Replaces any earlier handler. A level that is already active does not call the new one; the next
// change does.
bool register_interrupt(Pin pin, Trigger trigger, InterruptHandler handler) {
  if (pin >= kPinCount || trigger > Trigger::kBothEdges) return false;
  pins[pin].trigger = trigger;
  pins[pin].handler = handler;
  return enable_interrupt(pin, true);
}

// Changes that happen while the interrupt is disabled are not delivered later.
bool enable_interrupt(Pin pin, bool enable) {
  if (pin >= kPinCount) return false;
  pins[pin].interrupt_enabled = enable;
  return true;
}

}  // namespace platform::gpio
