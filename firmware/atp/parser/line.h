// The line collector: turns a host's characters into command lines. It needs no kernel.
#pragma once

#include <span>
#include <string_view>

#include "kvax/atp.h"

namespace atp {

// The numbers appear in traces.
enum class State : uint8_t {
  kIdle = 0,
  kAfterA = 1,
  kAfterHash = 2,  // The "#" is held back, since "AT#/" is a repeat.
  kCollecting = 3,
  kComplete = 4,
  kRunning = 5,  // Here or in the modem's parser.
  kOnline = 6,
};

// What follows "AT", up to the CR.
class Line {
 public:
  // Takes one character in a state before kComplete, and gives the next state.
  State collect(State state, uint8_t character);

  std::span<char> characters() { return {text_, length_}; }
  std::string_view view() const { return {text_, length_}; }
  void forget() { length_ = last_length_ = 0; }

 private:
  State start();
  State repeat();
  State edit(uint8_t character);

  char text_[KVAX_ATP_LINE_MAX] = {};
  // The last line that ended with CR, for the repeat: a new line is collected over the old one,
  // and characters that were typed and erased again would otherwise change what is repeated.
  char last_[KVAX_ATP_LINE_MAX] = {};
  uint16_t length_ = 0;
  uint16_t last_length_ = 0;
  bool after_backspace_ = false;
};

}  // namespace atp
