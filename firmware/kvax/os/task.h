// A task that is terminated and deleted with its owner (see owner.h), and sleeping.
#pragma once

#include <optional>

#include "kvax/os/owner.h"

namespace kvax {

// Both fail with KVAX_OS_WAIT_ABORTED when the task is woken early.
inline OsResult sleep_ticks(Ticks ticks) { return kvax_os_taskSleep(count_of(ticks)); }
// Rounds up as kvax_os_ms2Ticks() does: 1000 ms last 101 ticks.
inline OsResult sleep_ms(uint32_t milliseconds) { return sleep_ticks(ms_to_ticks(milliseconds)); }

struct TaskOptions {
  const char* name;   // Copied.
  uint16_t priority;  // 0 is the highest.
  uint32_t stack_size;
  std::optional<uint16_t> threshold;  // Without one, any higher priority preempts the task.
  uint16_t time_slice = 0;
  bool suspended = false;    // The task first runs at resume().
  uint8_t* stack = nullptr;  // An area of `stack_size` bytes; without one it comes from OsHeap.
};

namespace detail {
void end_task(KVAX_OS_TASK_HANDLE task);
}  // namespace detail

// Terminating runs no destructors, so let a task that owns things return before you reset() it.
// A task cannot delete itself: one that resets its own Task runs on, and its stack is lost.
// As a member, declare it after everything that it uses.
class Task : public Owner<KVAX_OS_TASK, detail::end_task> {
 public:
  // A task of higher priority runs before this returns, and finds its Task filled.
  [[nodiscard]] OsResult create(const TaskOptions& options, KVAX_OS_TASK_ENTRY entry,
                                void* argument);

  //   task_.create<&Agent::run>({.name = "Agent", .priority = 220, .stack_size = 8192}, this)
  // Entry may also be a function that takes a Context&, or without a context one that takes
  // nothing.
  template <auto Entry, typename Context = void>
  [[nodiscard]] OsResult create(const TaskOptions& options, Context* context = nullptr) {
    return create(options, detail::call_with<Entry, Context>, context);
  }

  // Runs a lambda, which must outlive the task.
  template <typename Body>
  [[nodiscard]] OsResult create(const TaskOptions& options, Body& body) {
    const auto entry = [](void* context) { (*static_cast<Body*>(context))(); };
    return create(options, entry, const_cast<std::remove_const_t<Body>*>(&body));
  }

  OsResult suspend() const { return kvax_os_taskSuspend(handle()); }
  OsResult resume() const { return kvax_os_taskResume(handle()); }
  OsResult terminate() const { return kvax_os_taskTerminate(handle()); }
  OsResult restart() const { return kvax_os_taskRestart(handle()); }
  OsResult wake() const { return kvax_os_taskWakeup(handle()); }

  // Whether there is a task that has neither finished nor been terminated.
  bool alive() const;
  bool is_current() const { return handle() && handle() == kvax_os_taskGetId(); }
};

}  // namespace kvax
