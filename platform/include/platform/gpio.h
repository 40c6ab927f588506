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

}  // namespace platform::gpio
