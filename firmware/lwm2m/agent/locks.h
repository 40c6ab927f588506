// The locks that agents share with the tasks that call into them. Their owner may take them again,
// so a helper that locks may be called with the lock held.
#pragma once

#include <cstdint>

#include "kvax/os.h"
#include "kvax/os/sync.h"

namespace lwm2m::agent {

// One of the agents' shared locks. It locks in place, so it works before the agents start and in
// every task that calls in. From create_agent_mutexes() on it also holds a kvax mutex of its name,
// taken with it, so that the OS shows the lock by name with its owner and waiters.
class AgentMutex {
 public:
  constexpr AgentMutex(const char* name, const char* user_name)
      : name_(name), user_name_(user_name) {}
  AgentMutex(const AgentMutex&) = delete;
  AgentMutex& operator=(const AgentMutex&) = delete;

  // For kvax::ScopedLock; a failure is traced here.
  kvax::OsResult lock(kvax::Ticks timeout = kvax::kWaitForever) const;
  kvax::OsResult unlock() const;

  const char* name() const { return name_; }
  const char* user_name() const { return user_name_; }
  // The named kvax mutex; null before create_agent_mutexes() or when it failed.
  KVAX_OS_MTX_HANDLE handle() const { return named_; }

  enum class Failure : uint8_t { kNone, kAttributes, kCreation };
  // Makes the named mutex once; a second call keeps the first one.
  Failure create();

  // The same, untraced, for callers that trace at their own line.
  kvax::OsResult take(kvax::Ticks timeout) const;
  kvax::OsResult give() const;

 private:
  const char* name_;
  const char* user_name_;
  kvax::StaticMutex in_place_;
  KVAX_OS_MTX_HANDLE named_ = nullptr;
  // How often the holder of the in-place lock took the named one too, so that a lock taken
  // before the named one existed is released without it. Only the holder touches it.
  mutable uint32_t named_depth_ = 0;
};

// The DTLS sessions of all clients.
extern AgentMutex myMtxDtls;
// Configuration files while they are read, the store of push SMS, the radio-off window, the
// application-data store and the RTC handle.
extern AgentMutex myMtxAgentObjInit;
// The creation of the CoAP engines.
extern AgentMutex myMtxCoapInit;
// The task table and the agent records, so that two tasks never claim the same agent identifier.
extern AgentMutex myMtxAppConfig;
// The connectivity statistics.
extern AgentMutex myMtxConnStat;

// Names the five and makes their kvax mutexes; false when one failed, which then locks in place
// only. Their OsHeap stays taken until power-off: agents and callers use them to the end.
bool create_agent_mutexes();

// Waits for ever. 0, or -1 traced at the caller's file and line; a null mutex is refused.
int lock_agent_mutex(const char* file, int line, const AgentMutex* mutex);
int unlock_agent_mutex(const char* file, int line, const AgentMutex* mutex);

// A scoped lock that traces a failure at the line that took it:
//   const AgentLock lock(myMtxAppConfig);
class [[nodiscard]] AgentLock {
 public:
  // The caller's file and line come from the builtins, which every compiler of ours has;
  // std::source_location is missing from the clang that the checks use.
  explicit AgentLock(const AgentMutex& mutex, const char* file = __builtin_FILE(),
                     int line = __builtin_LINE());
  ~AgentLock();
  AgentLock(const AgentLock&) = delete;
  AgentLock& operator=(const AgentLock&) = delete;

  explicit operator bool() const { return held_ != nullptr; }

 private:
  const AgentMutex* held_;
  const char* file_;
  int line_;
};

}  // namespace lwm2m::agent
