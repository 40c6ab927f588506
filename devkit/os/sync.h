// Threads, recursive locks and events.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>

namespace devkit::os {

using Thread = std::thread;
using Lock = std::recursive_mutex;
using Guard = std::lock_guard<Lock>;

enum class Wait { kSignalled, kTimeout, kFailed };

class Event {
 public:
  // An automatic event is cleared by the wait that it ends.
  enum class Reset { kAutomatic, kManual };

  explicit Event(Reset reset);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set() const { set(handle_); }
  void reset() const;
  Wait wait(uint32_t ms) const;
  bool signalled() const { return wait(0) == Wait::kSignalled; }
  static Wait wait_either(const Event& first, const Event& second, uint32_t ms);

  // The system's own handle, through which a driver or a loaded library sets the event.
  void* handle() const { return handle_; }
  static void set(void* handle);

 private:
  Reset reset_;
  void* handle_;
};

}  // namespace devkit::os
