#include "platform/linux/scheduling.h"

#include <algorithm>
#include <utility>

#include "platform/diag.h"
#include "platform/linux/kernel/scheduler.h"

namespace platform::host {
namespace {

using Body = std::function<void()>;

Thread* create_thread(const char* name, Priority priority, const Body* body) {
  const ThreadConfig config{
      .name = name,
      .entry = [](void* argument) { (*static_cast<const Body*>(argument))(); },
      .argument = const_cast<Body*>(body),
      .priority = priority,
  };
  Thread* thread = nullptr;
  if (Thread::create(config, &thread) != Status::kOk) fatal_error("a platform thread was refused");
  return thread;
}

}  // namespace

void run(const Body& body, Priority priority) {
  Thread* thread = create_thread("main", priority, &body);
  thread->resume();
  Scheduler::instance().run_until_end_of(block_of(thread));
  Thread::destroy(thread);
}

Thread* spawn(const char* name, Priority priority, Body body) {
  // Kept where a leak check finds them.
  static auto& spawned = *new std::map<Thread*, const Body*>;
  const Body* kept = new Body(std::move(body));
  Thread* thread = create_thread(name, priority, kept);
  spawned[thread] = kept;
  thread->resume();
  return thread;
}

void set_clock_speed(unsigned speed) { Scheduler::instance().clock().set_speed(speed); }

unsigned clock_speed() { return Scheduler::instance().clock().speed(); }

int poll(std::span<pollfd> descriptors, Micros timeout) {
  const int ready = ::poll(descriptors.data(), descriptors.size(), 0);
  if (ready > 0) {
    // A thread that always finds input must not shut out the others.
    Scheduler::instance().reschedule();
    return ready;
  }
  Scheduler::instance().wait({.timeout = timeout, .descriptors = descriptors});
  return static_cast<int>(std::count_if(descriptors.begin(), descriptors.end(),
                                        [](const pollfd& entry) { return entry.revents != 0; }));
}

bool wait_for_fd(int fd, short events, Micros timeout) {
  pollfd descriptor{fd, events, 0};
  return poll({&descriptor, 1}, timeout) != 0;
}

// The thread waits for the first job, so making a queue never switches threads: it is safe as the
// initialiser of a local static.
WorkQueue::WorkQueue(const char* name, Priority priority)
    : body_([this] { serve(); }), thread_(create_thread(name, priority, &body_)) {}

WorkQueue::JobId WorkQueue::post(Body job, Micros delay) {
  const JobId id = ++last_id_;
  const auto position = jobs_.emplace(uptime_us() + delay, Job{id, std::move(job)});
  if (id == 1) {
    thread_->resume();
  } else if (position == jobs_.begin() && std::exchange(idle_, false)) {
    thread_->abort_wait();
  }
  return id;
}

void WorkQueue::cancel(JobId id) {
  std::erase_if(jobs_, [id](const auto& entry) { return entry.second.id == id; });
}

void WorkQueue::serve() {
  for (;;) {
    const Micros now = uptime_us();
    if (!jobs_.empty() && jobs_.begin()->first <= now) {
      jobs_.extract(jobs_.begin()).mapped().run();
      continue;
    }
    idle_ = true;
    sleep_us(jobs_.empty() ? kForever : jobs_.begin()->first - now);
    idle_ = false;
  }
}

}  // namespace platform::host
