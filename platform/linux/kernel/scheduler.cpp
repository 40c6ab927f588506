/*
 * Runs all threads as fibers on one host thread. run_until_end_of() enters the best ready thread
 * and gets control back when wait() or reschedule() leaves that fiber; with nobody ready, idle()
 * moves the clock to the next deadline or to earlier input. The other functions only move control
 * blocks between ready_, polling_, deadlines_ and the wait lists, so their callers must finish
 * with reschedule() for a change to take effect. Mutex ownership feeds back into the ranking
 * through update_priority().
 */
#include "platform/linux/kernel/scheduler.h"

#include <algorithm>
#include <utility>

#include "platform/diag.h"

namespace platform {
namespace {

// There is no timer interrupt, so busy threads look at the clock on their way out of the kernel.
constexpr uint64_t kCallsPerLook = 32;
constexpr Micros kTickInterval = 1000;

// Under simulated time work is free, which keeps tests exact, until a thread seems to be spinning.
constexpr uint64_t kFreeCalls = 16384;
constexpr Micros kCostOfCall = 2;

// Lower is better. With priority 100 and threshold 50, a thread ranks 100 until it is dispatched
// and 50 from then on. An inherited priority of 40 would still beat that threshold.
Priority rank(const ControlBlock* thread) {
  return thread->dispatched ? std::min(thread->priority, thread->settings.threshold)
                            : thread->priority;
}

}  // namespace

Scheduler& Scheduler::instance() {
  // Never destroyed: static kernel objects still call it at exit.
  static Scheduler& scheduler = *new Scheduler;
  return scheduler;
}

// ---- Running

void Scheduler::run_until_end_of(const ControlBlock& last) {
  while (last.status != ThreadState::kFinished && last.status != ThreadState::kTerminated) {
    current_ = best_ready();
    if (current_ == nullptr) {
      idle();
      continue;
    }
    current_->dispatched = true;
    ++current_->runs;
    current_->fiber.enter();
    // On the host's stack there is no current thread, so reschedule() returns at once and wait()
    // is fatal.
    current_ = nullptr;
  }
}

ControlBlock* Scheduler::best_ready() const {
  // min_element() returns the first of equals, and ready_ is in order of arrival, so a thread that
  // becomes ready later cannot displace a running one of the same rank.
  const auto best = std::min_element(ready_.begin(), ready_.end(),
                                     [](auto* a, auto* b) { return rank(a) < rank(b); });
  return best == ready_.end() ? nullptr : *best;
}

Status Scheduler::reschedule(Status result) {
  if (current_ == nullptr) return result;
  if (current_->status == ThreadState::kReady) {
    // A lock only defers preemption. A thread that is no longer ready has to leave its fiber even
    // while it holds one.
    if (!current_->interrupts_enabled) return result;
    // This precedes the comparison because it may wake a better thread or send the current one to
    // the back.
    if (++calls_since_idle_ % kCallsPerLook == 0) tick();
    if (best_ready() == current_) return result;
  }
  current_->fiber.leave();
  return result;
}

// What the timer interrupt and the device interrupts would do.
void Scheduler::tick() {
  // Each look then costs 32 * 2 = 64 us, so a spinning thread gets past the 1000 us interval below
  // after 16 looks, or 512 calls.
  if (calls_since_idle_ > kFreeCalls) clock_.charge(kCallsPerLook * kCostOfCall);
  const Micros now = clock_.now();
  const Micros passed = now - last_tick_;
  if (passed < kTickInterval) return;
  last_tick_ = now;
  poll_host(0);
  wake_expired(now);

  const ThreadConfig& settings = current_->settings;
  if (settings.time_slice == 0 || settings.threshold != settings.priority) return;
  current_->slice_used += passed;
  if (current_->slice_used >= to_micros(settings.time_slice)) send_to_back(*current_);
}

void Scheduler::idle() {
  calls_since_idle_ = 0;
  const Micros deadline = deadlines_.empty() ? host::kForever : deadlines_.begin()->first;
  if (deadline == host::kForever && polling_.empty()) fatal_error("every thread waits for ever");
  // A deadline that has already passed must skip this, since waited() would set the clock back to
  // it.
  if (deadline > clock_.now()) clock_.waited(deadline, poll_host(clock_.host_wait_for(deadline)));
  // Otherwise the idle time would count against the time slice of the next thread.
  last_tick_ = clock_.now();
  wake_expired(last_tick_);
}

void Scheduler::wake_expired(Micros now) {
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    ControlBlock& thread = *deadlines_.begin()->second;
    // wake() also erases the entry from deadlines_, which is what moves this loop on.
    wake(thread, thread.wait.on_timeout);
  }
}

// False when the whole time passed with nothing to report.
bool Scheduler::poll_host(Micros host_timeout) {
  if (polling_.empty() && host_timeout == 0) return false;
  descriptors_.clear();
  for (const ControlBlock* thread : polling_) {
    const std::span<pollfd> wanted = thread->wait.descriptors;
    descriptors_.insert(descriptors_.end(), wanted.begin(), wanted.end());
  }
  const timespec limit{static_cast<time_t>(host_timeout / kMicrosPerSecond),
                       static_cast<long>(host_timeout % kMicrosPerSecond * 1000)};
  const bool endless = host_timeout == host::kForever;
  if (ppoll(descriptors_.data(), descriptors_.size(), endless ? nullptr : &limit, nullptr) == 0) {
    return false;
  }

  const pollfd* result = descriptors_.data();
  // The loop needs a copy, as wake() erases from polling_. Its order matches the one in which
  // descriptors_ was filled, so `result` stays in step.
  for (ControlBlock* thread : std::vector(polling_)) {
    bool any = false;
    for (pollfd& descriptor : thread->wait.descriptors) {
      descriptor.revents = result++->revents;
      any |= descriptor.revents != 0;
    }
    if (any) wake(*thread, Status::kOk);
  }
  return true;
}

// ---- Waiting

Status Scheduler::wait(const Wait& wait) {
  // Even a call that does not wait passes through reschedule(), so a polling loop still lets time
  // move and others run.
  if (wait.timeout == 0) return reschedule(wait.on_timeout);
  if (current_ == nullptr) fatal_error("a wait outside any thread");

  ControlBlock& self = *current_;
  make_unready(self, ThreadState::kWaiting);
  self.wait = wait;
  if (wait.timeout != host::kForever) {
    self.deadline = deadlines_.emplace(clock_.now() + wait.timeout, &self);
  }
  if (!wait.descriptors.empty()) polling_.push_back(&self);
  if (wait.list != nullptr) {
    auto* last = static_cast<ControlBlock*>(wait.list->first_);
    while (last != nullptr && last->next_waiter != nullptr) last = last->next_waiter;
    if (last != nullptr) {
      last->next_waiter = &self;
    } else {
      wait.list->first_ = &self;
    }
  }
  // The owner can inherit only now that this thread is in the list. There is an owner, because
  // Mutex::lock() waits only for a mutex that another thread holds.
  if (wait.mutex != nullptr) update_priority(block_of(wait.mutex->owner_));

  self.fiber.leave();
  return reschedule(self.wait_result);
}

void Scheduler::wake(ControlBlock& thread, Status result) {
  leave_wait(thread);
  thread.wait_result = result;
  if (std::exchange(thread.suspend_after_wait, false)) {
    thread.status = ThreadState::kSuspended;
  } else {
    make_ready(thread);
  }
}

void Scheduler::leave_wait(ControlBlock& thread) {
  // An empty Wait has no list and no deadline, so this does nothing for a thread that is not
  // waiting.
  const Wait wait = std::exchange(thread.wait, {});
  if (wait.timeout != host::kForever) deadlines_.erase(thread.deadline);
  if (!wait.descriptors.empty()) std::erase(polling_, &thread);
  if (wait.list != nullptr) unlink(*wait.list, thread);
  // After a time-out the owner loses what it inherited from this waiter. After hand_over() the
  // owner is the woken thread itself, which now inherits from those still waiting.
  if (wait.mutex != nullptr && wait.mutex->owner_ != nullptr) {
    update_priority(block_of(wait.mutex->owner_));
  }
}

void Scheduler::unlink(WaitList& list, ControlBlock& thread) {
  ControlBlock* const rest = std::exchange(thread.next_waiter, nullptr);
  if (list.first_ == &thread) {
    list.first_ = rest;
    return;
  }
  ControlBlock* before = &block_of(list.first_);
  while (before->next_waiter != &thread) before = before->next_waiter;
  before->next_waiter = rest;
}

void Scheduler::move_to_front(WaitList& list, ControlBlock& thread) {
  unlink(list, thread);
  thread.next_waiter = static_cast<ControlBlock*>(std::exchange(list.first_, &thread));
}

// ---- Thread states

void Scheduler::make_ready(ControlBlock& thread) {
  thread.status = ThreadState::kReady;
  thread.dispatched = false;
  thread.slice_used = 0;
  ready_.push_back(&thread);
}

void Scheduler::make_unready(ControlBlock& thread, ThreadState state) {
  std::erase(ready_, &thread);
  thread.status = state;
}

void Scheduler::send_to_back(ControlBlock& thread) {
  std::erase(ready_, &thread);
  make_ready(thread);
}

void Scheduler::end(ControlBlock& thread, ThreadState state) {
  leave_wait(thread);
  make_unready(thread, state);
  while (thread.owned_mutexes != nullptr) hand_over(*thread.owned_mutexes);
  thread.suspend_after_wait = false;
  thread.interrupts_enabled = true;
}

// ---- Mutex ownership and priority inheritance

void Scheduler::update_priority(ControlBlock& thread) {
  // Starting from the configured priority lets the same code raise and lower it. A change travels
  // on to the owner of the mutex that this thread awaits, and stops where nothing changes.
  Priority priority = thread.settings.priority;
  for (const Mutex* mutex = thread.owned_mutexes; mutex != nullptr; mutex = mutex->next_owned_) {
    if (!mutex->inherit_priority_) continue;
    auto* waiter = static_cast<const ControlBlock*>(mutex->first_waiter());
    for (; waiter != nullptr; waiter = waiter->next_waiter) {
      priority = std::min(priority, waiter->priority);
    }
  }
  if (std::exchange(thread.priority, priority) == priority) return;

  const Mutex* awaited = thread.wait.mutex;
  if (awaited != nullptr && awaited->owner_ != nullptr) update_priority(block_of(awaited->owner_));
}

void Scheduler::acquire(Mutex& mutex, ControlBlock& thread) {
  mutex.owner_ = &thread;
  mutex.lock_count_ = 1;
  mutex.next_owned_ = std::exchange(thread.owned_mutexes, &mutex);
}

void Scheduler::disown(Mutex& mutex) {
  ControlBlock& owner = block_of(std::exchange(mutex.owner_, nullptr));
  mutex.lock_count_ = 0;
  Mutex** link = &owner.owned_mutexes;
  while (*link != &mutex) link = &(*link)->next_owned_;
  *link = mutex.next_owned_;
  // With the mutex off the owner's list, its waiters no longer count here.
  update_priority(owner);
}

void Scheduler::hand_over(Mutex& mutex) {
  disown(mutex);
  if (mutex.first_waiter() == nullptr) return;
  // Without inheritance the mutex goes to whoever has waited longest.
  if (mutex.inherit_priority_) mutex.prioritize();
  ControlBlock& heir = block_of(mutex.first_waiter());
  // The heir owns the mutex before it runs, so no other thread can find it free in between.
  acquire(mutex, heir);
  wake(heir, Status::kOk);
}

}  // namespace platform
