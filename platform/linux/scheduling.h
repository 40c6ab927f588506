// The kernel as drivers, the simulator and tests see it: running it, its clock, and host input.
#pragma once

#include <poll.h>

#include <functional>
#include <map>
#include <span>

#include "platform/kernel.h"

namespace platform::host {

inline constexpr Micros kForever = UINT64_MAX;

// Threads below the firmware outrank all of its own, as interrupts and a second processor would.
inline constexpr Priority kTimerPriority = 2;
inline constexpr Priority kModemPriority = 4;
inline constexpr Priority kDriverPriority = 6;
inline constexpr Priority kCallbackPriority = 8;

// Runs the kernel until `body`, on a thread of its own, has returned. The other threads stay as
// they are and go on at the next call.
void run(const std::function<void()>& body, Priority priority);

// Starts a thread that lasts until the power goes.
Thread* spawn(const char* name, Priority priority, std::function<void()> body);

// 1 is real time, N is N times faster. Simulated time, which the kernel starts with, jumps whenever
// every thread waits: use it only while no other process has to answer.
inline constexpr unsigned kSimulatedTime = 0;
void set_clock_speed(unsigned speed);
unsigned clock_speed();

// poll() that parks only the calling thread and times out by the module's clock. Returns the
// number of ready descriptors: 0 after the time-out or Thread::abort_wait().
int poll(std::span<pollfd> descriptors, Micros timeout = kForever);
bool wait_for_fd(int fd, short events, Micros timeout = kForever);

// A thread that runs jobs one after another, each once its delay has passed. Jobs may wait.
// A queue lasts until the power goes: never destroy one.
class WorkQueue {
 public:
  using JobId = uint64_t;  // Never 0.

  WorkQueue(const char* name, Priority priority);

  JobId post(std::function<void()> job, Micros delay = 0);
  // Does nothing to a job that has started.
  void cancel(JobId id);

 private:
  struct Job {
    JobId id;
    std::function<void()> run;
  };

  [[noreturn]] void serve();

  std::multimap<Micros, Job> jobs_;
  JobId last_id_ = 0;
  bool idle_ = false;
  std::function<void()> body_;
  Thread* thread_;
};

}  // namespace platform::host
