#include "lwm2m/objects/host_access.h"

#include <algorithm>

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

}  // namespace lwm2m::objects
