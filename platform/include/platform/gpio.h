// The chip's pins, as the pin-multiplexing service offers them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::gpio {

using Pin = uint16_t;
inline constexpr Pin kPinCount = 80;

enum class Direction : uint8_t { kInput, kOutput };
enum class Pull : uint8_t { kNone, kDown, kKeeper, kUp };

struct Config {
  uint8_t function = 0;  // 0 is a plain GPIO.
  Direction direction = Direction::kInput;
  Pull pull = Pull::kNone;
  uint8_t drive = 0;  // 0 (weakest) to 7.
};

// The pin that carries a named signal of the board.
std::optional<Pin> find_pin(std::string_view signal);

bool configure(Pin pin, const Config& config);
// Sets the level that the pin drives whenever it is an output.
bool write(Pin pin, bool high);
std::optional<bool> read(Pin pin);

// ---- Interrupts

// A level counts once, when the pin comes to it.
enum class Trigger : uint8_t { kHigh = 0, kLow = 1, kRising = 2, kFalling = 3, kBothEdges = 4 };

// It must not wait.
using InterruptHandler = void (*)(Pin pin);

// Replaces the pin's handler and enables it; a null one removes it.
bool register_interrupt(Pin pin, Trigger trigger, InterruptHandler handler);
bool enable_interrupt(Pin pin, bool enable);

}  // namespace platform::gpio
