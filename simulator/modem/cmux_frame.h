// Frames of the 27.010 multiplexer's basic option.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace modem::cmux {

inline constexpr size_t kMaxInformation = 1509;

enum class FrameType : uint8_t {
  kOpen = 0x2F,         // SABM
  kAccepted = 0x63,     // UA
  kRefused = 0x0F,      // DM
  kClose = 0x43,        // DISC
  kData = 0xEF,         // UIH
  kCheckedData = 0x03,  // UI
};

struct Frame {
  unsigned channel;
  FrameType type;
  std::string information;
};

// As the side that did not start the multiplexer sends it.
std::string encode(const Frame& frame);

// Takes the next sound frame from the input, and all before it. What may still become one stays.
std::optional<Frame> take_frame(std::string& input);

}  // namespace modem::cmux
