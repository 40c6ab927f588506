#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/linux/kernel/programs.h"
#include "platform/linux/kernel/scheduler.h"

namespace platform {
namespace {

Scheduler& scheduler() { return Scheduler::instance(); }

bool has_ended(const Thread& thread) {
  return thread.state() == ThreadState::kFinished || thread.state() == ThreadState::kTerminated;
}

void run_entry() {
  ControlBlock& self = *scheduler().current();
  self.settings.entry(self.settings.argument);
  scheduler().end(self, ThreadState::kFinished);
  scheduler().reschedule();
}

Ticks tick_offset;

}  // namespace

Micros uptime_us() { return scheduler().clock().now(); }

Ticks tick_count() { return static_cast<Ticks>(uptime_us() / kMicrosPerTick) + tick_offset; }

void set_tick_count(Ticks ticks) { tick_offset += ticks - tick_count(); }

Status sleep_us(Micros duration) { return scheduler().wait({.timeout = duration}); }

void yield() {
  scheduler().send_to_back(*scheduler().current());
  scheduler().reschedule();
}

bool enable_interrupts(bool enable) {
  ControlBlock* self = scheduler().current();
  if (self == nullptr) return false;
  const bool were_enabled = std::exchange(self->interrupts_enabled, enable);
  scheduler().reschedule();
  return were_enabled;
}

void* heap_allocate(size_t size) { return std::calloc(1, size); }

void heap_free(void* block) { std::free(block); }

Status Thread::create(const ThreadConfig& config, Thread** thread) {
  if (config.entry == nullptr || thread == nullptr) return Status::kBadPointer;
  if (config.priority > kLowestPriority) return Status::kBadPriority;
  if (config.threshold > config.priority) return Status::kBadThreshold;

  auto* block = new ControlBlock;
  block->name = config.name != nullptr ? config.name : "";
  block->settings = config;
  block->settings.name = block->name.c_str();
  block->priority = config.priority;
  block->fiber.restart(run_entry);
  note_thread_created(*block);
  *thread = block;
  return Status::kOk;
}

Status Thread::destroy(Thread* thread) {
  if (!has_ended(*thread)) return Status::kStillAlive;
  note_thread_destroyed(*thread);
  delete &block_of(thread);
  return Status::kOk;
}

Thread* Thread::current() { return scheduler().current(); }

Status Thread::suspend() {
  if (has_ended(*this)) return Status::kHasEnded;
  if (state() == ThreadState::kWaiting) {
    block_of(this).suspend_after_wait = true;
  } else {
    scheduler().make_unready(block_of(this), ThreadState::kSuspended);
  }
  return scheduler().reschedule();
}

Status Thread::resume() {
  if (std::exchange(block_of(this).suspend_after_wait, false)) return Status::kOk;
  if (state() != ThreadState::kSuspended) return Status::kNotSuspended;
  scheduler().make_ready(block_of(this));
  return scheduler().reschedule();
}

Status Thread::terminate() {
  if (!has_ended(*this)) scheduler().end(block_of(this), ThreadState::kTerminated);
  return scheduler().reschedule();
}

Status Thread::reset() {
  if (!has_ended(*this)) return Status::kStillAlive;
  block_of(this).fiber.restart(run_entry);
  block_of(this).kernel_calls = 0;
  block_of(this).status = ThreadState::kSuspended;
  return Status::kOk;
}

Status Thread::abort_wait() {
  if (state() != ThreadState::kWaiting) return Status::kNotWaiting;
  scheduler().wake(block_of(this), Status::kAborted);
  return scheduler().reschedule();
}

Status Thread::set_priority(Priority priority) {
  if (priority > kLowestPriority) return Status::kBadPriority;
  ControlBlock& block = block_of(this);
  block.settings.priority = block.settings.threshold = priority;
  scheduler().update_priority(block);
  return scheduler().reschedule();
}

Status Thread::set_threshold(Priority threshold) {
  if (threshold > config().priority) return Status::kBadThreshold;
  block_of(this).settings.threshold = threshold;
  return scheduler().reschedule();
}

void Thread::set_time_slice(Ticks time_slice) { block_of(this).settings.time_slice = time_slice; }

const ThreadConfig& Thread::config() const {
  return static_cast<const ControlBlock*>(this)->settings;
}

ThreadState Thread::state() const { return static_cast<const ControlBlock*>(this)->status; }

uint32_t Thread::run_count() const { return static_cast<const ControlBlock*>(this)->runs; }

uintptr_t& Thread::slot(ThreadSlot slot) { return block_of(this).slots[static_cast<size_t>(slot)]; }

}  // namespace platform
