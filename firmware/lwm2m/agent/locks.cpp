#include "lwm2m/agent/locks.h"

#include <string_view>

#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

constexpr uintptr_t kNoValue = 0;
constexpr uintptr_t kInheritPriority = 1;

// What a trace shows of a handle: its low 32 bits, as the OS's own traces do.
unsigned shown(const void* handle) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle));
}

const void* shown_handle(const AgentMutex& mutex) {
  return mutex.handle() ? static_cast<const void*>(mutex.handle()) : &mutex;
}

std::string_view base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

kvax::OsResult traced_lock(const char* file, int line, const AgentMutex* mutex,
                           kvax::Ticks timeout) {
  if (!mutex) {
    debug_print(file, line, LogLevel::kError, "Error acquiring mutex. INVALID ARG");
    return KVAX_OS_BAD_POINTER;
  }
  const kvax::OsResult taken = mutex->take(timeout);
  if (!taken) {
    debug_print(file, line, LogLevel::kError, "Error acquiring mutex %X. ERR %d ",
                shown(shown_handle(*mutex)), static_cast<int>(taken.code()));
  }
  return taken;
}

kvax::OsResult traced_unlock(const char* file, int line, const AgentMutex* mutex) {
  if (!mutex) {
    debug_print(file, line, LogLevel::kError, "Error releasing mutex. INVALID ARG. ");
    return KVAX_OS_BAD_POINTER;
  }
  const kvax::OsResult given = mutex->give();
  if (!given) {
    debug_print(file, line, LogLevel::kError, "Error releasing mutex %X. ERR %d ",
                shown(shown_handle(*mutex)), static_cast<int>(given.code()));
  }
  return given;
}

}  // namespace

// In place, so they exist before the start task and every task that calls in.
AgentMutex myMtxDtls{"myMtxDtls", "myUserMtxDtls"};
AgentMutex myMtxAgentObjInit{"myMtxAgentObjInit", "myUserMtxAgentObjInit"};
AgentMutex myMtxCoapInit{"myMtxCoapInit", "myUserMtxCoapInit"};
AgentMutex myMtxAppConfig{"myMtxAppConfig", "myUserMtxAppConfig"};
AgentMutex myMtxConnStat{"myMtxConnStat", "myMtxConnStat"};

kvax::OsResult AgentMutex::take(kvax::Ticks timeout) const {
  const kvax::OsResult taken = in_place_.lock(timeout);
  if (!taken || !named_) return taken;
  // Nobody takes the named mutex without the in-place one, so this never waits.
  const kvax::OsResult named = kvax_os_mtx_lock(named_, KVAX_OS_WAIT_FOREVER);
  if (!named) {
    in_place_.unlock();
    return named;
  }
  ++named_depth_;
  return named;
}

kvax::OsResult AgentMutex::give() const {
  if (named_depth_ > 0) {
    const kvax::OsResult named = kvax_os_mtx_unlock(named_);
    if (!named) return named;
    --named_depth_;
  }
  return in_place_.unlock();
}

kvax::OsResult AgentMutex::lock(kvax::Ticks timeout) const {
  return traced_lock(LWM2M_LOG_SOURCE, __LINE__, this, timeout);
}

kvax::OsResult AgentMutex::unlock() const {
  return traced_unlock(LWM2M_LOG_SOURCE, __LINE__, this);
}

AgentMutex::Failure AgentMutex::create() {
  const kvax::ScopedLock lock(in_place_);
  if (named_) return Failure::kNone;
  KVAX_OS_MTX_ATTR_HANDLE attr = nullptr;
  const KVAX_OS_RESULT_E attributes = kvax_os_mtx_setAttrItem(
      &attr, 4, KVAX_OS_ITEM_CREATE, KVAX_OS_ITEM_NAME, KVAX_OS_ITEM_USER_NAME, KVAX_OS_MTX_INHERIT,
      kNoValue, reinterpret_cast<uintptr_t>(name_), reinterpret_cast<uintptr_t>(user_name_),
      kInheritPriority);
  Failure failure = Failure::kAttributes;
  if (attributes == KVAX_OS_SUCCESS) {
    failure =
        kvax_os_mtx_init(&named_, &attr) == KVAX_OS_SUCCESS ? Failure::kNone : Failure::kCreation;
  }
  if (attr) kvax_os_mtx_setAttrItem(&attr, 1, KVAX_OS_ITEM_DELETE, kNoValue);
  return failure;
}

namespace {

// What each of the five traces once it is made, or when it cannot be. The statistics' lock has
// no failure texts of its own and borrows those of the DTLS lock.
struct MutexRow {
  AgentMutex& mutex;
  const char* made;  // Shows the handle.
  const char* attributes_failed;
  const char* creation_failed;
};

const MutexRow kAgentMutexes[] = {
    {myMtxDtls, "myMtxDtls. Handle %x.",
     "Agent initialization: Error occurs setting mutex attributes. ",
     "Agent initialization: Error occurs creating mutex. "},
    {myMtxAgentObjInit, "myMtxAgentObjInit. Handle %x.",
     "Agent initialization: Object Synch Error occurs setting mutex attributes. ",
     "Agent initialization: Object Synch Error occurs creating mutex. "},
    {myMtxCoapInit, "myMtxCoapInit. Handle %x.",
     "Coap initialization: Synch Error occurs setting mutex attributes. ",
     "Coap initialization: Synch Error occurs creating mutex. "},
    {myMtxAppConfig, "myMtxAppConfig. Handle %x.",
     "Agent initialization: Config Error occurs setting mutex attributes. ",
     "Agent initialization: Config Error occurs creating mutex. "},
    {myMtxConnStat, "myMtxConnStat. Handle %x.",
     "Agent initialization: Error occurs setting mutex attributes. ",
     "Agent initialization: Error occurs creating mutex. "},
};

}  // namespace

bool create_agent_mutexes() {
  bool all_made = true;
  for (const MutexRow& row : kAgentMutexes) {
    switch (row.mutex.create()) {
      case AgentMutex::Failure::kNone:
        LWM2M_DEBUG(row.made, shown(row.mutex.handle()));
        break;
      case AgentMutex::Failure::kAttributes:
        LWM2M_ERROR("%s", row.attributes_failed);
        all_made = false;
        break;
      case AgentMutex::Failure::kCreation:
        LWM2M_ERROR("%s", row.creation_failed);
        all_made = false;
        break;
    }
  }
  return all_made;
}

int lock_agent_mutex(const char* file, int line, const AgentMutex* mutex) {
  return traced_lock(file, line, mutex, kvax::kWaitForever) ? 0 : -1;
}

int unlock_agent_mutex(const char* file, int line, const AgentMutex* mutex) {
  return traced_unlock(file, line, mutex) ? 0 : -1;
}

AgentLock::AgentLock(const AgentMutex& mutex, const char* file, int line)
    : held_(nullptr), file_(base_name(file).data()), line_(line) {
  if (lock_agent_mutex(file_, line_, &mutex) == 0) held_ = &mutex;
}

AgentLock::~AgentLock() {
  if (!held_) return;
  unlock_agent_mutex(file_, line_, held_);
}

}  // namespace lwm2m::agent
