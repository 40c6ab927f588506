// Whoever ends a wait also completes it for the waiter, so a third thread can never come between.

#include <cstring>

#include "platform/linux/kernel/scheduler.h"

namespace platform {
namespace {

Scheduler& scheduler() { return Scheduler::instance(); }

ControlBlock* first_of(const WaitList& list) {
  return static_cast<ControlBlock*>(list.first_waiter());
}

// Each wake() unlinks the first waiter, so the loop ends with an empty list.
void wake_all(WaitList& list, Status result) {
  while (ControlBlock* waiter = first_of(list)) scheduler().wake(*waiter, result);
}

struct FlagRequest {
  uint32_t wanted;
  uint32_t option;
  // Points to the variable of the waiting caller, which set() fills in for it.
  uint32_t* actual;

  // With 0b11 wanted and only 0b01 set, kAny is met and kAll is not. With nothing wanted, kAll is
  // met at once and kAny never is.
  bool met_by(uint32_t flags) const {
    return option & EventFlags::kAll ? (flags & wanted) == wanted : (flags & wanted) != 0;
  }
  uint32_t consumed() const { return option & EventFlags::kClear ? wanted : 0; }
};

struct SendRequest {
  // Not a copy: the sender's buffer must stay intact until its send() returns.
  const void* message;
  bool to_front;
};

}  // namespace

// ---- WaitList

WaitList::~WaitList() {
  if (first_ == nullptr) return;
  wake_all(*this, Status::kDeleted);
  scheduler().reschedule();
}

uint32_t WaitList::waiter_count() const {
  uint32_t count = 0;
  for (auto* waiter = first_of(*this); waiter != nullptr; waiter = waiter->next_waiter) ++count;
  return count;
}

void WaitList::prioritize() {
  ControlBlock* best = first_of(*this);
  for (auto* waiter = best; waiter != nullptr; waiter = waiter->next_waiter) {
    // The strict comparison keeps the earliest among equals. Only that one moves: priorities 90,
    // 50, 50 become 50, 90, 50, with the first 50 in front.
    if (waiter->priority < best->priority) best = waiter;
  }
  if (best != nullptr) Scheduler::move_to_front(*this, *best);
}

// ---- Semaphore

Status Semaphore::get(Ticks timeout) {
  if (count_ == 0) {
    return scheduler().wait(
        {.list = this, .timeout = to_micros(timeout), .on_timeout = Status::kNoUnits});
  }
  --count_;
  return scheduler().reschedule();
}

Status Semaphore::put(uint32_t ceiling) {
  // A unit for a waiter bypasses count_, which stays at 0, so the woken get() has nothing left to
  // subtract and the ceiling does not matter.
  if (ControlBlock* waiter = first_of(*this)) {
    scheduler().wake(*waiter, Status::kOk);
  } else if (count_ < ceiling) {
    ++count_;
  } else {
    return Status::kCeilingReached;
  }
  return scheduler().reschedule();
}

// ---- Mutex

Mutex::~Mutex() {
  // Without an owner there are no waiters either, as hand_over() passes the mutex on while
  // somebody waits.
  if (owner_ == nullptr) return;
  // This comes first, so that the owner's list does not keep a dead mutex and the waiters leave
  // without updating an owner.
  scheduler().disown(*this);
  wake_all(*this, Status::kDeleted);
  scheduler().reschedule();
}

Status Mutex::lock(Ticks timeout) {
  ControlBlock* self = scheduler().current();
  if (self == nullptr) return Status::kMutexBusy;
  if (owner_ == nullptr) {
    scheduler().acquire(*this, *self);
  } else if (owner_ == self) {
    ++lock_count_;
  } else {
    // On kOk, hand_over() has already made this thread the owner with a lock count of 1.
    return scheduler().wait({.list = this,
                             .timeout = to_micros(timeout),
                             .on_timeout = Status::kMutexBusy,
                             .mutex = this});
  }
  // Taking a free mutex changes no priority and wakes nobody, so there is nothing to reschedule.
  return Status::kOk;
}

Status Mutex::unlock() {
  if (owner_ == nullptr || owner_ != scheduler().current()) return Status::kNotOwner;
  // Locks nest: after two calls of lock(), only the second unlock() hands the mutex over.
  if (--lock_count_ == 0) scheduler().hand_over(*this);
  return scheduler().reschedule();
}

// ---- EventFlags

Status EventFlags::set(uint32_t flags, uint32_t option) {
  if (option != kOr && option != kAnd) return Status::kBadOption;
  flags_ = option == kAnd ? flags_ & flags : flags_ | flags;

  // Every waiter sees the flags before any of them clears some.
  const uint32_t seen = flags_;
  for (ControlBlock *waiter = first_of(*this), *next; waiter != nullptr; waiter = next) {
    // Read before wake(), which clears the link.
    next = waiter->next_waiter;
    const auto& request = *static_cast<FlagRequest*>(waiter->wait.request);
    *request.actual = seen;
    if (!request.met_by(seen)) continue;
    flags_ &= ~request.consumed();
    scheduler().wake(*waiter, Status::kOk);
  }
  return scheduler().reschedule();
}

Status EventFlags::get(uint32_t wanted, uint32_t option, uint32_t* actual, Ticks timeout) {
  if (actual == nullptr) return Status::kBadPointer;
  *actual = flags_;
  if (option > (kAll | kClear)) return Status::kBadOption;

  // This may live on the stack, because the frame stays in place while the thread waits.
  FlagRequest request{wanted, option, actual};
  if (!request.met_by(flags_)) {
    return scheduler().wait({.list = this,
                             .timeout = to_micros(timeout),
                             .on_timeout = Status::kNoEvents,
                             .request = &request});
  }
  flags_ &= ~request.consumed();
  return scheduler().reschedule();
}

// ---- Queue

uint8_t* Queue::slot(size_t position) const {
  // Wraps in whole messages before scaling to bytes: with capacity 4, head 3 and 8-byte messages,
  // position 2 is slot 1, at byte 8.
  return area_.data() + (head_ + position) % capacity() * message_size_;
}

void Queue::push(const void* message, bool to_front) {
  // Adding the capacity first keeps the step back from going below zero: from head 0 with capacity
  // 2 it leads to slot 1. The caller makes sure that there is room.
  if (to_front) head_ = (head_ + capacity() - 1) % capacity();
  std::memcpy(slot(to_front ? 0 : size_), message, message_size_);
  ++size_;
}

Status Queue::send(const void* message, Ticks timeout, bool to_front) {
  if (message == nullptr) return Status::kBadPointer;
  if (size_ == capacity()) {
    SendRequest request{message, to_front};
    return scheduler().wait({.list = this,
                             .timeout = to_micros(timeout),
                             .on_timeout = Status::kQueueFull,
                             .request = &request});
  }
  // One list serves both sides: senders wait when the queue is full and receivers when it is
  // empty. As there is room here, a waiter must be a receiver, and the message can go straight
  // into its buffer.
  if (ControlBlock* receiver = first_of(*this)) {
    std::memcpy(receiver->wait.request, message, message_size_);
    scheduler().wake(*receiver, Status::kOk);
  } else {
    push(message, to_front);
  }
  return scheduler().reschedule();
}

Status Queue::receive(void* message, Ticks timeout) {
  if (message == nullptr) return Status::kBadPointer;
  if (size_ == 0) {
    return scheduler().wait({.list = this,
                             .timeout = to_micros(timeout),
                             .on_timeout = Status::kQueueEmpty,
                             .request = message});
  }
  std::memcpy(message, slot(0), message_size_);
  head_ = (head_ + 1) % capacity();
  --size_;
  // A waiting sender means that the queue was full until now. Its message takes the freed slot
  // before anyone else can, even if it goes to the front.
  if (ControlBlock* sender = first_of(*this)) {
    const auto& request = *static_cast<SendRequest*>(sender->wait.request);
    push(request.message, request.to_front);
    scheduler().wake(*sender, Status::kOk);
  }
  return scheduler().reschedule();
}

void Queue::flush() {
  // Waiters on an empty queue are receivers, and they go on waiting.
  if (size_ == 0) return;
  size_ = 0;
  // These are senders. They return with kOk, but their messages are dropped along with the stored
  // ones.
  wake_all(*this, Status::kOk);
  scheduler().reschedule();
}

}  // namespace platform
