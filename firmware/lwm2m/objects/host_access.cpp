#include "lwm2m/objects/host_access.h"

#include <algorithm>

#include "kvax/os/sync.h"
#include "kvax/os/vector.h"
#include "lwm2m/agent/primitives.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/client/util.h"
#include "lwm2m/common/log.h"

namespace lwm2m::objects {
namespace {

constexpr int32_t kFirmwareUpdateObject = 5;
constexpr int32_t kClosedObjects[] = {kSecurityObject, kServerObject, kAccessControlObject,
                                      kFirmwareUpdateObject};

bool refused_here(int32_t object, bool open_for_tests) {
  if (!is_closed_object(object, open_for_tests)) return false;
  LWM2M_ERROR("Operation not allowed on Object %d", static_cast<int>(object));
  return true;
}

// The status file takes the whole text; nothing else of the Security object is written.
WriteResult write_status_text(Lwm2mClient& client, ValueView value) {
  const StatusUpdate result = Lwm2mClient_SetSecurityResourceValue(client, value.text());
  if (result == StatusUpdate::kDone) return WriteResult::kDone;
  LWM2M_ERROR("Lwm2mClient_SetSecurityResourceValue returned (%d)", static_cast<int>(result));
  return WriteResult::kRefused;
}

void persist(Lwm2mClient& client, const Path& path) {
  if (!Lwm2mClient_IsWriteToFileEnabled(client)) return;
  const WorkingDirectory directory = Lwm2mClient_GetWorkingDirectoryState(client);
  if (directory != WorkingDirectory::kCurrent && directory != WorkingDirectory::kNone) {
    LWM2M_DEBUG("Copying the files...");
    Lwm2mClient_CopyToUltimateDirectory(client, WorkingDirectory::kCurrent);
    LWM2M_DEBUG("...done!");
  }
  const Path instance = path.up_to(Level::kInstance);
  Lwm2mClient_StoreValue(client, instance);
  Lwm2mClient_ObjectListAdd(client, instance);
}

// ---- Monitoring

struct MonitorList {
  kvax::StaticMutex mutex;
  kvax::Vector<Path> entries;
  bool created = false;
};

constinit MonitorList monitored;

bool is_monitored(int32_t object) {
  const kvax::ScopedLock lock(monitored.mutex);
  return lock && std::any_of(monitored.entries.begin(), monitored.entries.end(),
                             [&](const Path& entry) { return entry.object == object; });
}

// Monitoring works by object: the entry carries zeros below it.
Path monitor_entry(const Path& path) { return {path.object, 0, 0, 0}; }

int add_monitored(const Path& entry, size_t limit) {
  const Path* end = monitored.entries.end();
  if (std::find(monitored.entries.begin(), monitored.entries.end(), entry) != end) return 0;
  if (monitored.entries.size() >= limit) {
    LWM2M_ERROR("Unable to proceed: create option is(%d), list number is (%d) ", 1,
                static_cast<int>(monitored.entries.size()));
    return -1;
  }
  if (!monitored.entries.push_back(entry)) {
    LWM2M_ERROR("addResourceToWhiteListMonitor failed while adding the list element");
    return -1;
  }
  LWM2M_INFO("addResourceToWhiteListMonitor succeeded");
  return 0;
}

int remove_monitored(const Path& entry) {
  Path* found = std::find(monitored.entries.begin(), monitored.entries.end(), entry);
  if (found == monitored.entries.end()) return -1;
  monitored.entries.erase(found);
  return 0;
}

}  // namespace

bool is_closed_object(int32_t object, bool open_for_tests) {
  return !open_for_tests && std::find(std::begin(kClosedObjects), std::end(kClosedObjects),
                                      object) != std::end(kClosedObjects);
}

ReadResult varlo_lwm2m_read(Lwm2mClient* client, const Path& path, Value& out, ResourceType* type,
                            bool open_for_tests) {
  if (!client || !type) {
    LWM2M_ERROR("client is not defined");
    return ReadResult::kRefused;
  }
  LWM2M_DEBUG("varlo_lwm2m_read: /%d/%d/%d/%d", IDS4(path));
  if (refused_here(path.object, open_for_tests)) return ReadResult::kRefused;
  if (path.object != kSecurityObject && !Lwm2mClient_IsResourceTypeReadable(*client, path)) {
    return ReadResult::kRefused;
  }
  *type = Lwm2mClient_GetResourceType(*client, path);
  LWM2M_DEBUG("varlo_lwm2m_read type: %d", static_cast<int>(*type));
  if (*type == ResourceType::kInvalid || *type == ResourceType::kNone) {
    return ReadResult::kRefused;
  }
  // The core serves a handler's value whether the instance exists or not.
  if (Lwm2mClient_CheckPath(*client, path.up_to(Level::kInstance)) != Result::kSuccess) {
    return ReadResult::kNotFound;
  }
  const Code code = Lwm2mClient_Read(*client, path, out);
  if (succeeded(code)) return ReadResult::kDone;
  return code == Code::kNotFound ? ReadResult::kNotFound : ReadResult::kRefused;
}

WriteResult varlo_lwm2m_write(Lwm2mClient* client, const Path& path, ValueView value, bool force,
                              ResourceType* type, bool open_for_tests) {
  if (!client) {
    LWM2M_ERROR("client is not defined");
    return WriteResult::kRefused;
  }
  LWM2M_DEBUG("varlo_lwm2m_write: /%d/%d/%d/%d", IDS4(path));
  if (agent::working_path().empty()) LWM2M_ERROR("ERROR: working dir not resolved by the agent!");
  if (!force && refused_here(path.object, open_for_tests)) return WriteResult::kRefused;
  if (path.object == kSecurityObject) return write_status_text(*client, value);
  if (!succeeded(Lwm2mClient_Write(*client, path, value))) return WriteResult::kRefused;
  if (type) *type = Lwm2mClient_GetResourceType(*client, path);
  persist(*client, path);
  return WriteResult::kDone;
}

ExecuteResult varlo_lwm2m_exec(Lwm2mClient* client, const Path& path, bool open_for_tests) {
  if (!client) {
    LWM2M_ERROR("client is not defined");
    return ExecuteResult::kRefused;
  }
  LWM2M_DEBUG("varlo_lwm2m_exec: /%d/%d/%d/%d", IDS4(path));
  if (refused_here(path.object, open_for_tests) ||
      !Lwm2mClient_IsResourceTypeExecutable(*client, path)) {
    return ExecuteResult::kRefused;
  }
  return succeeded(Lwm2mClient_Execute(*client, path)) ? ExecuteResult::kDone
                                                       : ExecuteResult::kFailed;
}

int setActivatedMonStatus(const Path& path, uint8_t action, size_t limit) {
  int result = -2;
  {
    const kvax::ScopedLock lock(monitored.mutex);
    if (!lock) {
      result = -1;
    } else if (action == static_cast<uint8_t>(MonitorAction::kAdd)) {
      monitored.created = true;
      result = add_monitored(monitor_entry(path), limit);
    } else if (action == static_cast<uint8_t>(MonitorAction::kRemove)) {
      result = remove_monitored(monitor_entry(path));
    }
  }
  LWM2M_INFO("setActivatedMonStatus is returning (%d)", result);
  return result;
}

int varlo_lwm2m_monitor_report(const Path* path) {
  if (!path) LWM2M_ERROR("Uri invalid");
  if (!path || !is_monitored(path->object) || agent::task_agent_id() != AgentId::kVlq) {
    LWM2M_DEBUG("Monitoring not active/client is not VLQ");
    return -3;
  }
  LWM2M_DEBUG("Monitoring active on %d/%d/%d/%d", IDS4(*path));
  if (!agent::primitive_queue_ready(AgentId::kVlq)) {
    LWM2M_ERROR("Unable to send primitive for monitoring");
    return -1;
  }
  if (agent::send_primitive(AgentId::kVlq, agent::PrimitiveCode::kMonitorInd, *path) != 0) {
    LWM2M_ERROR("Monitoring not possible: primitive sending failed!");
    return -1;
  }
  return 0;
}

int varlo_lwm2m_get_monitor_list(std::array<Path, kMonitoredObjectsMax>* paths) {
  if (!paths) {
    LWM2M_ERROR("Invalid parameter");
    return -1;
  }
  const kvax::ScopedLock lock(monitored.mutex);
  if (!lock) {
    LWM2M_ERROR("varlo_lwm2m_get_monitor_list: error in reporting data back");
    return -1;
  }
  if (!monitored.created) {
    LWM2M_ERROR("Ipossible to retrieve data from a non-existing list");
    return -1;
  }
  const size_t count = std::min(monitored.entries.size(), paths->size());
  for (size_t index = 0; index < count; ++index) {
    (*paths)[index].object = monitored.entries[index].object;
  }
  return 0;
}

void clear_monitor_list() {
  const kvax::ScopedLock lock(monitored.mutex);
  monitored.entries = {};
  monitored.created = false;
}

}  // namespace lwm2m::objects
