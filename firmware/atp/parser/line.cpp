#include "atp/parser/line.h"

#include <cstring>

namespace atp {
namespace {

constexpr uint8_t kBackspace = '\b';
// What the Backspace key of most terminals sends. No command line needs the character itself.
constexpr uint8_t kDelete = 0x7F;

}  // namespace

State Line::collect(State state, uint8_t character) {
  switch (state) {
    case State::kIdle:
      return character == 'A' || character == 'a' ? State::kAfterA : State::kIdle;
    case State::kAfterA:
      if (character == 'T' || character == 't') return start();
      return character == '/' ? repeat() : State::kIdle;
    case State::kAfterHash:
      if (character == '/') return repeat();
      text_[length_++] = '#';
      return edit(character);
    case State::kCollecting:
      return edit(character);
    default:
      return state;
  }
}

State Line::start() {
  length_ = 0;
  after_backspace_ = false;
  return State::kCollecting;
}

State Line::repeat() {
  std::memcpy(text_, last_, last_length_);
  length_ = last_length_;
  return State::kComplete;
}

State Line::edit(uint8_t character) {
  if (character == '\r') {
    std::memcpy(last_, text_, length_);
    last_length_ = length_;
    return State::kComplete;
  }
  if (character == kBackspace || character == kDelete) {
    after_backspace_ = true;
    if (length_ == 0) return State::kAfterA;
    --length_;
    return State::kCollecting;
  }
  if (character == '#' && length_ == 0) return State::kAfterHash;
  if (after_backspace_ && character < ' ') return State::kCollecting;
  after_backspace_ = false;
  if (length_ < KVAX_ATP_LINE_MAX) text_[length_++] = static_cast<char>(character);
  return State::kCollecting;
}

}  // namespace atp
