// Mutexes, semaphores and event flags that delete themselves (see owner.h). Names are not copied.
#pragma once

#include <optional>

#include "kvax/os/owner.h"
#include "platform/kernel.h"

namespace kvax {

// Its owner may lock it again.
class Mutex : public Owner<KVAX_OS_MTX, kvax_os_mtx_deinit> {
 public:
  [[nodiscard]] OsResult create(const char* name, bool inherit_priority = true);

  OsResult lock(Ticks timeout = kWaitForever) const {
    return kvax_os_mtx_lock(handle(), count_of(timeout));
  }
  OsResult unlock() const { return kvax_os_mtx_unlock(handle()); }
};

// A nameless, inheriting mutex that lives in place and needs no create(): for state that no init
// call precedes.
class StaticMutex {
 public:
  constexpr StaticMutex() = default;

  OsResult lock(Ticks timeout = kWaitForever) const;
  OsResult unlock() const;

 private:
  mutable platform::Mutex mutex_;
};

//   const ScopedLock lock(mutex_);
// False when the mutex was not taken: it timed out, is empty or was deleted, or the task was woken.
template <typename Lockable>
class [[nodiscard]] ScopedLock {
 public:
  explicit ScopedLock(const Lockable& mutex, Ticks timeout = kWaitForever)
      : held_(mutex.lock(timeout) ? &mutex : nullptr) {}
  ~ScopedLock() { unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  explicit operator bool() const { return held_ != nullptr; }

  // Lets go before the end of the scope.
  void unlock() {
    if (held_) held_->unlock();
    held_ = nullptr;
  }

 private:
  const Lockable* held_;
};

class Semaphore : public Owner<KVAX_OS_SEM, kvax_os_sem_deinit> {
 public:
  static constexpr uint32_t kNoCeiling = UINT32_MAX;

  // A put() at the ceiling fails and changes nothing.
  [[nodiscard]] OsResult create(const char* name, uint32_t count = 0,
                                uint32_t ceiling = kNoCeiling);
  [[nodiscard]] OsResult create_binary(const char* name, uint32_t count = 0) {
    return create(name, count, 1);
  }

  OsResult get(Ticks timeout = kWaitForever) const {
    return kvax_os_sem_get(handle(), count_of(timeout));
  }
  OsResult put() const { return kvax_os_sem_put(handle()); }
  uint32_t count() const;
};

class EventFlags : public Owner<KVAX_OS_EV, kvax_os_ev_deinit> {
 public:
  static constexpr uint32_t kAllFlags = UINT32_MAX;

  [[nodiscard]] OsResult create(const char* name);

  OsResult set(uint32_t flags) const { return kvax_os_ev_set(handle(), flags, KVAX_OS_EV_SET_OR); }
  OsResult clear(uint32_t flags = kAllFlags) const {
    return kvax_os_ev_set(handle(), ~flags, KVAX_OS_EV_SET_AND);
  }
  uint32_t flags() const;

  // Those of the wanted flags that were set; nothing when the wait failed.
  std::optional<uint32_t> wait(uint32_t wanted, Ticks timeout = kWaitForever,
                               KVAX_OS_EV_GET_E option = KVAX_OS_EV_GET_ANY_AND_CLEAR) const;
};

}  // namespace kvax
