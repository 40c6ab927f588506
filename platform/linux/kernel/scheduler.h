// Decides which thread runs. Threads switch only inside kernel calls, and only once the call has
// done its work, so nothing in the kernel needs a lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/linux/kernel/clock.h"
#include "platform/linux/kernel/fiber.h"

namespace platform {

struct ControlBlock;
using Deadlines = std::multimap<Micros, ControlBlock*>;

struct Wait {
  WaitList* list = nullptr;
  Micros timeout = host::kForever;
  Status on_timeout = Status::kOk;
  void* request = nullptr;  // What the waiter wants, in the terms of the object that it waits on.
  Mutex* mutex = nullptr;
  std::span<pollfd> descriptors;
};

struct ControlBlock final : Thread {
  ThreadConfig settings;
  std::string name;
  Fiber fiber;
  ThreadState status = ThreadState::kSuspended;
  Priority priority = 0;    // With what it has inherited.
  bool dispatched = false;  // It has run since it became ready, so its threshold applies.
  bool suspend_after_wait = false;
  bool interrupts_enabled = true;
  uint32_t runs = 0;
  uint32_t kernel_calls = 0;  // How deep it is in kernel_call().
  Micros slice_used = 0;
  Mutex* owned_mutexes = nullptr;
  uintptr_t slots[static_cast<size_t>(ThreadSlot::kCount)] = {};

  Wait wait;
  Status wait_result = Status::kOk;
  ControlBlock* next_waiter = nullptr;
  Deadlines::iterator deadline;
};

inline ControlBlock& block_of(Thread* thread) { return *static_cast<ControlBlock*>(thread); }

constexpr Micros to_micros(Ticks timeout) {
  return timeout == kWaitForever ? host::kForever : timeout * kMicrosPerTick;
}

class Scheduler {
 public:
  static Scheduler& instance();

  Clock& clock() { return clock_; }
  ControlBlock* current() const { return current_; }

  // Runs threads, on the host's stack, until `last` has ended.
  void run_until_end_of(const ControlBlock& last);

  // Parks the running thread until wake() or the time-out.
  Status wait(const Wait& wait);
  // Ends every kernel call that may have changed who should run, and gives the call's result.
  Status reschedule(Status result = Status::kOk);

  // None of these switches threads.
  void wake(ControlBlock& thread, Status result);
  void make_ready(ControlBlock& thread);
  void make_unready(ControlBlock& thread, ThreadState state);
  void send_to_back(ControlBlock& thread);
  void end(ControlBlock& thread, ThreadState state);
  void update_priority(ControlBlock& thread);
  void acquire(Mutex& mutex, ControlBlock& thread);
  void disown(Mutex& mutex);
  void hand_over(Mutex& mutex);
  static void move_to_front(WaitList& list, ControlBlock& thread);

 private:
  static void unlink(WaitList& list, ControlBlock& thread);
  ControlBlock* best_ready() const;
  void leave_wait(ControlBlock& thread);
  void tick();
  void idle();
  void wake_expired(Micros now);
  bool poll_host(Micros host_timeout);

  Clock clock_;
  ControlBlock* current_ = nullptr;
  std::vector<ControlBlock*> ready_;  // In order of arrival, the running thread included.
  std::vector<ControlBlock*> polling_;
  std::vector<pollfd> descriptors_;
  Deadlines deadlines_;
  uint64_t calls_since_idle_ = 0;
  Micros last_tick_ = 0;
};

}  // namespace platform
