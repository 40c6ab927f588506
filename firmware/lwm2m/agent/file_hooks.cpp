#include "lwm2m/agent/file_hooks.h"

#include <optional>

#include "kvax/os/sync.h"
#include "lwm2m/agent/agent_settings.h"
#include "lwm2m/agent/hook_value.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/client/client.h"
#include "lwm2m/common/log.h"
#include "lwm2m/objects/host_access.h"

namespace lwm2m::agent {
namespace {

// The read hook's answers.
constexpr int kRead = 0;
constexpr int kRefused = 1;
constexpr int kNotFound = 2;
// The write and command hooks' answers.
constexpr int kDone = 0;
constexpr int kFailed = -1;
constexpr int kNotWritable = 3;
constexpr int kNoRequest = 5;

// The read hook's value, which stays the hook's own until its next call. The service calls it
// from one thread only.
Value read_value;

struct Target {
  Lwm2mAgentRecord* record;
  Path path;
};

// The modem side is one more host: it reaches the tree through the object interface, which keeps
// the keys and accounts of the closed objects from it as from every other host.
bool open_for_tests() { return config_setting(ConfigSetting::kLwm2mwTestActive) != 0; }

// An identifier beyond 16 bits would name another object once cut, so it names none.
bool valid_id(int32_t id) { return id >= 0 && id <= kMaxId; }

// The agent's record and the path; nothing for an agent that is not running or a path out of
// range. Records live as long as the module, so the client is looked at under its turn.
std::optional<Target> target_of(const QmiFsLwm2mRequest& request) {
  if (request.agent < 0 || request.agent >= static_cast<int32_t>(AgentId::kCommon)) {
    return std::nullopt;
  }
  const auto agent = static_cast<AgentId>(request.agent);
  if (!valid_id(request.object) || !valid_id(request.instance) || !valid_id(request.resource) ||
      (request.resource_instance != kNoId && !valid_id(request.resource_instance))) {
    return std::nullopt;
  }
  // The service's thread speaks for the agent of the request from now on.
  set_task_agent_id(nullptr, agent);
  Lwm2mAgentRecord* record = agent_record_of(agent);
  if (!record) return std::nullopt;
  return Target{record,
                {request.object, request.instance, request.resource, request.resource_instance}};
}

}  // namespace

int agent_read_hook(const QmiFsLwm2mRequest* request, const void** data, uint32_t* length,
                    int* type) {
  if (!request || !data || !length || !type) return kRefused;
  const std::optional<Target> target = target_of(*request);
  if (!target) return kNotFound;
  const kvax::ScopedLock turn(target->record->client_turn);
  if (!target->record->client) return kNotFound;
  ResourceType resource_type = ResourceType::kInvalid;
  switch (objects::varlo_lwm2m_read(target->record->client, target->path, read_value,
                                    &resource_type, open_for_tests())) {
    case objects::ReadResult::kDone:
      break;
    case objects::ReadResult::kNotFound:
      return kNotFound;
    case objects::ReadResult::kRefused:
      return kRefused;
  }
  *data = read_value.bytes().data();
  *length = static_cast<uint32_t>(read_value.size());
  *type = static_cast<int>(resource_type);
  return kRead;
}

int agent_config_hook(const QmiFsLwm2mRequest* request, const char* text, QmiFsConfigMode mode) {
  if (!request || !text) return kNoRequest;
  // The configuration mode rewrites status files, which the object interface does.
  if (mode != QmiFsConfigMode::kWrite) return kFailed;
  const std::optional<Target> target = target_of(*request);
  if (!target) return kFailed;
  const kvax::ScopedLock turn(target->record->client_turn);
  if (!target->record->client) return kFailed;
  Lwm2mClient& client = *target->record->client;
  const bool writable = Lwm2mClient_IsResourceTypeWritable(client, target->path);
  LWM2M_DEBUG("Lwm2mClient_IsResourceTypeWritable returned (%d)", writable);
  if (!writable) return kNotWritable;
  const ResourceType resource_type = Lwm2mClient_GetResourceType(client, target->path);
  LWM2M_DEBUG("Lwm2mClient_GetResourceType returned (%d)", static_cast<int>(resource_type));
  Value value;
  if (!hook_value(resource_type, text, value)) {
    LWM2M_ERROR("Resource Not Writable");
    return kNotWritable;
  }
  return objects::varlo_lwm2m_write(&client, target->path, ValueView(value), false, nullptr,
                                    open_for_tests()) == objects::WriteResult::kDone
             ? kDone
             : kFailed;
}

int agent_command_hook(const QmiFsLwm2mRequest* request) {
  if (!request) return kNoRequest;
  const std::optional<Target> target = target_of(*request);
  if (!target) return kFailed;
  const kvax::ScopedLock turn(target->record->client_turn);
  if (!target->record->client) return kFailed;
  return objects::varlo_lwm2m_exec(target->record->client, target->path, open_for_tests()) ==
                 objects::ExecuteResult::kDone
             ? kDone
             : kFailed;
}

void register_file_hooks() {
  qmi_fs_set_lwm2m_hooks(agent_read_hook, agent_config_hook, agent_command_hook);
}

}  // namespace lwm2m::agent
