// Time, as the installer waits on it.
#pragma once

#include <cstdint>

namespace wzk {

class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds. The count wraps, so only differences mean anything.
  virtual uint32_t now() = 0;
  // Gives the module time to do something.
  virtual void pause(uint32_t milliseconds) = 0;
  // Rests between two looks at a port that has been quiet for this long.
  virtual void idle(uint32_t quiet_milliseconds) = 0;
};

class Timer {
 public:
  explicit Timer(Clock& clock) : clock_(clock) { timerStart(); }

  void timerStart() { start_ = clock_.now(); }
  uint32_t timerElapsed() const { return clock_.now() - start_; }
  bool reached(uint32_t milliseconds) const { return timerElapsed() >= milliseconds; }

 private:
  Clock& clock_;
  uint32_t start_ = 0;
};

}  // namespace wzk
