// The real-time kernel: one processor, threads that run by priority, and the objects they wait on.
//
// Destroying an object ends every wait on it with kDeleted. A terminated thread is not unwound: it
// leaves its wait and gives up its mutexes, and whatever else it held stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// The kvax OS layer passes these codes on to its callers, so the values are fixed.
enum class Status : uint32_t {
  kOk = 0,
  kDeleted = 1,
  kBadPointer = 3,
  kBadSize = 5,
  kNoEvents = 7,
  kBadOption = 8,
  kQueueEmpty = 10,
  kQueueFull = 11,
  kNoUnits = 13,
  kBadPriority = 15,
  kNoMemory = 16,
  kStillAlive = 17,
  kNotSuspended = 18,
  kHasEnded = 20,
  kBadThreshold = 24,
  kAborted = 26,
  kNotWaiting = 27,
  kMutexBusy = 29,
  kNotOwner = 30,
  kCeilingReached = 33,
};

using Ticks = uint32_t;
using Micros = uint64_t;

inline constexpr Micros kMicrosPerMs = 1000;
inline constexpr Micros kMicrosPerSecond = 1000 * kMicrosPerMs;
inline constexpr Micros kMicrosPerTick = 10 * kMicrosPerMs;
inline constexpr Ticks kNoWait = 0;
inline constexpr Ticks kWaitForever = 0xFFFFFFFF;

// Time since power-on. Every other clock of the module follows this one.
Micros uptime_us();
inline uint64_t uptime_ms() { return uptime_us() / kMicrosPerMs; }

// The tick counter. Setting it moves neither the uptime nor any time-out.
Ticks tick_count();
void set_tick_count(Ticks ticks);

// kAborted when Thread::abort_wait() ended the sleep.
Status sleep_us(Micros duration);

// Lets the other ready threads of the caller's priority run.
void yield();

// While a thread has interrupts disabled it loses the processor only by waiting.
// Returns whether they were enabled before.
bool enable_interrupts(bool enable);

class InterruptLock {
 public:
  InterruptLock() : were_enabled_(enable_interrupts(false)) {}
  ~InterruptLock() { enable_interrupts(were_enabled_); }
  InterruptLock(const InterruptLock&) = delete;
  InterruptLock& operator=(const InterruptLock&) = delete;

 private:
  bool were_enabled_;
};

// ---- Threads

using Priority = uint16_t;  // 0 is the highest.
inline constexpr Priority kLowestPriority = 255;

struct ThreadConfig {
  const char* name = "";  // Copied.
  void (*entry)(void* argument) = nullptr;
  void* argument = nullptr;
  Priority priority = kLowestPriority;
  // Only a priority higher than this preempts the thread; it cannot be lower than `priority`.
  Priority threshold = priority;
  Ticks time_slice = 0;  // 0: the thread runs until it waits or yields.
  // What the thread would run on. The virtual module only reports it: host code needs more room.
  std::span<uint8_t> stack;
};

enum class ThreadState : uint32_t {
  kReady = 0,
  kFinished = 1,  // Its entry returned.
  kTerminated = 2,
  kSuspended = 3,
  kWaiting = 4,
};

// Words that other layers keep for each thread. All start at 0.
enum class ThreadSlot { kTask, kFileError, kSocketError, kProgram, kCount };

class Thread {
 public:
  // The new thread is suspended.
  static Status create(const ThreadConfig& config, Thread** thread);
  // kStillAlive unless the thread has finished or was terminated.
  static Status destroy(Thread* thread);
  static Thread* current();

  // A waiting thread finishes its wait, then stays suspended.
  Status suspend();
  Status resume();
  Status terminate();
  // Puts a thread that has ended back at its entry, suspended.
  Status reset();
  Status abort_wait();

  // Also moves the threshold to the new priority.
  Status set_priority(Priority priority);
  Status set_threshold(Priority threshold);
  void set_time_slice(Ticks time_slice);

  // The present settings, without any inherited priority.
  const ThreadConfig& config() const;
  ThreadState state() const;
  uint32_t run_count() const;
  uintptr_t& slot(ThreadSlot slot);

 protected:
  Thread() = default;
  ~Thread() = default;
};

// ---- Objects to wait on

// The threads that wait on one object, in order of arrival.
class WaitList {
 public:
  constexpr WaitList() = default;
  ~WaitList();
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  uint32_t waiter_count() const;
  Thread* first_waiter() const { return first_; }
  // Moves the waiter with the highest priority to the front.
  void prioritize();

 private:
  friend class Scheduler;
  Thread* first_ = nullptr;
};

class Semaphore : public WaitList {
 public:
  constexpr explicit Semaphore(uint32_t count = 0) : count_(count) {}

  Status get(Ticks timeout);
  Status put(uint32_t ceiling = UINT32_MAX);
  uint32_t count() const { return count_; }

 private:
  uint32_t count_;
};

// Its owner may lock it again.
class Mutex : public WaitList {
 public:
  constexpr explicit Mutex(bool inherit_priority = true) : inherit_priority_(inherit_priority) {}
  ~Mutex();

  Status lock(Ticks timeout = kWaitForever);
  Status unlock();
  Thread* owner() const { return owner_; }
  uint32_t lock_count() const { return lock_count_; }

 private:
  friend class Scheduler;
  bool inherit_priority_;
  uint32_t lock_count_ = 0;
  Thread* owner_ = nullptr;
  Mutex* next_owned_ = nullptr;
};

class EventFlags : public WaitList {
 public:
  // Options of set().
  static constexpr uint32_t kOr = 0;
  static constexpr uint32_t kAnd = 2;
  // Options of get(): kAny or kAll, with or without kClear.
  static constexpr uint32_t kAny = 0;
  static constexpr uint32_t kAll = 2;
  static constexpr uint32_t kClear = 1;

  Status set(uint32_t flags, uint32_t option = kOr);
  // `actual` receives all the flags, as they were before any clearing, whatever the outcome.
  Status get(uint32_t wanted, uint32_t option, uint32_t* actual, Ticks timeout);
  uint32_t flags() const { return flags_; }

 private:
  uint32_t flags_ = 0;
};

// Messages of one size, copied in and out of the caller's area. Senders wait only while it is full
// and receivers only while it is empty, so one list serves both.
class Queue : public WaitList {
 public:
  // The area must hold at least one message.
  Queue(size_t message_size, std::span<uint8_t> area) : message_size_(message_size), area_(area) {}

  Status send(const void* message, Ticks timeout, bool to_front = false);
  Status receive(void* message, Ticks timeout);
  // Discards the queued messages, and those of waiting senders, whose sends succeed.
  void flush();

  size_t message_size() const { return message_size_; }
  std::span<uint8_t> area() const { return area_; }
  size_t capacity() const { return area_.size() / message_size_; }
  size_t size() const { return size_; }

 private:
  void push(const void* message, bool to_front);
  uint8_t* slot(size_t position) const;

  size_t message_size_;
  std::span<uint8_t> area_;
  size_t head_ = 0;
  size_t size_ = 0;
};

// ---- Memory

// Blocks of any size from the caller's memory. It never waits.
class BytePool {
 public:
  static constexpr size_t kAlignment = 16;

  explicit BytePool(std::span<uint8_t> memory);
  ~BytePool();
  BytePool(const BytePool&) = delete;
  BytePool& operator=(const BytePool&) = delete;

  // kBadSize for 0 bytes, kNoMemory when no free fragment is large enough.
  Status allocate(size_t size, void** block);
  // kBadPointer for anything but a block in use.
  Status release(void* block);
  // The size that was asked for; 0 for anything but a block in use.
  size_t block_size(const void* block) const;

  size_t available() const { return available_; }
  size_t least_available() const { return least_available_; }
  size_t free_fragments() const;

 private:
  struct Header;
  Header* header_of(const void* block) const;
  Header* at(uint32_t offset) const;
  void absorb_next(Header* fragment);

  std::span<uint8_t> memory_;
  uint32_t first_free_;
  size_t available_;
  size_t least_available_;
};

// The platform's own heap, from which pools are made. Blocks are cleared; null when it is spent.
void* heap_allocate(size_t size);
void heap_free(void* block);

// ---- Timers

// Expires once for each start(). All callbacks run, in order of expiry, on one thread. They may
// wait, which holds up the other timers but no sleep or time-out. A timer may be stopped or
// destroyed from anywhere, its own callback included; no callback starts after that.
class Timer {
 public:
  constexpr Timer(void (*callback)(void* context), void* context)
      : callback_(callback), context_(context) {}
  ~Timer() { stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // A running timer starts anew.
  void start(Micros delay);
  void stop();
  bool running() const { return job_ != 0; }

 private:
  void (*callback_)(void*);
  void* context_;
  uint64_t job_ = 0;
};

}  // namespace platform
