#define LWM2M_LOG_SOURCE "varlo_lwm2m_obj_if_monitoring"

#include "lwm2m/agent/monitoring.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "kvax/os/sync.h"
#include "lwm2m/agent/locks.h"
#include "lwm2m/agent/primitives.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

constexpr int kNotMonitored = -3;
constexpr int kOtherAction = -2;

// The semaphore of one unit that guards the list, taken as a lock.
struct ListGuard {
  const kvax::Semaphore& semaphore;
  kvax::OsResult lock(kvax::Ticks timeout) const { return semaphore.get(timeout); }
  kvax::OsResult unlock() const { return semaphore.put(); }
};

struct Whitelist {
  kvax::Semaphore semaphore;
  // Set once the semaphore exists; it never goes before the module restarts.
  std::atomic<bool> ready = false;
  std::array<Path, kMonitoredMax> paths{};
  size_t count = 0;

  std::span<Path> listed() { return std::span(paths).first(count); }
};

// Made under myMtxAgentObjInit, so that two first users make one.
Whitelist whitelist;

bool made() { return whitelist.ready; }

bool make() {
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  if (!lock) return false;
  if (made()) return true;
  if (const kvax::OsResult result = whitelist.semaphore.create_binary("lwm2mMonitorResSem", 1);
      !result) {
    LWM2M_ERROR("SemInit kvax_os_sem_init creation failed. Error %d",
                static_cast<int>(result.code()));
    return false;
  }
  whitelist.ready = true;
  return true;
}

bool listed(const Path& path) {
  return std::ranges::find(whitelist.listed(), path) != whitelist.listed().end();
}

int add(const Path& path, size_t limit) {
  if (!make()) return -1;
  const ListGuard guard{whitelist.semaphore};
  const kvax::ScopedLock lock(guard);
  if (!lock) return -1;
  if (listed(path)) return 0;
  if (whitelist.count >= limit) {
    LWM2M_ERROR("Unable to proceed: create option is(%d), list number is (%d) ", 1,
                static_cast<int>(whitelist.count));
    return -1;
  }
  // A limit beyond the list's room.
  if (whitelist.count == whitelist.paths.size()) {
    LWM2M_ERROR("addResourceToWhiteListMonitor failed while adding the list element");
    return -1;
  }
  whitelist.paths[whitelist.count++] = path;
  LWM2M_INFO("addResourceToWhiteListMonitor succeeded");
  return 0;
}

int remove(const Path& path) {
  if (!made()) return -1;
  const ListGuard guard{whitelist.semaphore};
  const kvax::ScopedLock lock(guard);
  if (!lock) return -1;
  const std::span<Path> paths = whitelist.listed();
  const auto found = std::ranges::find(paths, path);
  if (found == paths.end()) return -1;
  // The list stays in the order of its additions.
  std::shift_left(found, paths.end(), 1);
  --whitelist.count;
  return 0;
}

// A path without an object names nothing to watch.
bool monitored(const Path& path) {
  if (path.object == kNoId) {
    LWM2M_ERROR("Uri invalid");
    return false;
  }
  if (!made()) return false;
  const ListGuard guard{whitelist.semaphore};
  const kvax::ScopedLock lock(guard);
  return lock && listed(Path{path.object, 0, 0, 0});
}

}  // namespace

int setActivatedMonStatus(const Path& path, uint8_t action, size_t limit) {
  int result = kOtherAction;
  switch (static_cast<MonitorAction>(action)) {
    case MonitorAction::kAdd:
      result = add(path, limit);
      break;
    case MonitorAction::kRemove:
      result = remove(path);
      break;
  }
  LWM2M_DEBUG("setActivatedMonStatus is returning (%d)", result);
  return result;
}

int varlo_lwm2m_get_monitor_list(std::span<Path, kMonitoredMax> slots) {
  if (!made()) {
    LWM2M_ERROR("Ipossible to retrieve data from a non-existing list");
    return -1;
  }
  const ListGuard guard{whitelist.semaphore};
  const kvax::ScopedLock lock(guard);
  if (!lock) {
    LWM2M_ERROR("varlo_lwm2m_get_monitor_list: error in reporting data back");
    return -1;
  }
  for (size_t index = 0; index < whitelist.count; ++index) {
    slots[index].object = whitelist.paths[index].object;
  }
  return 0;
}

int varlo_lwm2m_monitor_report(const Path& path) {
  if (!monitored(path) || task_agent_id() != AgentId::kVlq) {
    LWM2M_DEBUG("Monitoring not active/client is not VLQ");
    return kNotMonitored;
  }
  LWM2M_INFO("Monitoring active on %d/%d/%d/%d", path.object, path.instance, path.resource,
             path.resource_instance);
  if (!primitive_queue_ready(AgentId::kVlq)) {
    LWM2M_ERROR("Unable to send primitive for monitoring");
    return -1;
  }
  const int sent = send_primitive(AgentId::kVlq, PrimitiveCode::kMonitorInd, path);
  if (sent == kPrimitiveNoMemory) {
    LWM2M_ERROR("Monitoring not possible: heap memory too short");
  } else if (sent != 0) {
    LWM2M_ERROR("Monitoring not possible: primitive sending failed!");
  }
  return sent == 0 ? 0 : -1;
}

}  // namespace lwm2m::agent
