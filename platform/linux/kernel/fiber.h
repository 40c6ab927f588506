// A stack and its saved registers. Every kernel thread is a fiber on the one host thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class Fiber {
 public:
  Fiber();
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Forgets what was on the stack: the next enter() calls `entry`, which must not return.
  void restart(void (*entry)());

  // From the host's stack; returns when the fiber calls leave().
  void enter();
  void leave();

 private:
  static void begin();

  uint8_t* stack_;
  void (*entry_)() = nullptr;
  void* stack_pointer_ = nullptr;
  void* host_stack_pointer_ = nullptr;
  const void* host_stack_ = nullptr;
  size_t host_stack_size_ = 0;
};

}  // namespace platform
