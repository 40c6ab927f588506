#include "lwm2m/objects/object_interface.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kvax/os/sync.h"
#include "lwm2m/agent/locks.h"
#include "lwm2m/client/util.h"
#include "lwm2m/common/log.h"

namespace lwm2m::objects {
namespace {

using agent::myMtxAgentObjInit;
using ScopedLock = kvax::ScopedLock<agent::AgentMutex>;

constexpr int32_t kNoId16 = 0xFFFF;
constexpr size_t kWordSize = 4;
constexpr size_t kTimeSize = 8;

// Every client that has declared an object, in the order of their first declaration.
kvax::Vector<kvax::UniquePtr<ClientData>> clients;

// Addresses go to the log as numbers, as the other agent messages print them.
unsigned address(const void* pointer) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

Lwm2mClient* resolve(Lwm2mClient* client) { return client ? client : agent::client(); }

// The caller holds myMtxAgentObjInit.
ClientData* client_data(Lwm2mClient* client, bool create) {
  if (!client) return nullptr;
  for (const auto& one : clients) {
    if (one->client == client) return one.get();
  }
  if (!create) return nullptr;
  auto made = kvax::try_make_unique<ClientData>();
  ClientData* raw = made.get();
  if (!made || !clients.push_back(std::move(made))) {
    LWM2M_ERROR("MGMTData: Failed to create data for client %x. HEAP ERR. ", address(client));
    return nullptr;
  }
  raw->client = client;
  return raw;
}

ObjectData* find_object(ClientData& data, int32_t object) {
  for (const auto& one : data.objects) {
    if (one->id == object) return one.get();
  }
  return nullptr;
}

InstanceData* find_instance(ObjectData& object, int32_t instance) {
  for (const auto& one : object.instances) {
    if (one->id == instance) return one.get();
  }
  return nullptr;
}

void take_limit(ObjectData& object, uint32_t limit, Lwm2mClient* client) {
  if (limit != 0 && limit >= object.instances.size()) {
    object.instance_limit = limit;
    return;
  }
  LWM2M_ERROR(
      "MGMTData: Failed to assing instances limit on Object %d data for client %x. Value shall "
      "be greater than %d. ",
      static_cast<int>(object.id), address(client), static_cast<int>(object.instances.size()));
}

void take_kind(ObjectData& object, ObjectKind kind) {
  if (kind == ObjectKind::kUnset || kind == object.kind) return;
  if (object.kind == ObjectKind::kUnset) {
    object.kind = kind;
    return;
  }
  LWM2M_ERROR("MGMTData: Failed to assing object type to %d, already defined as %d. ",
              static_cast<int>(kind), static_cast<int>(object.kind));
}

// Flags the instance and hands it out of the object's list. Null when there is none, or when an
// earlier removal has flagged it. The caller holds myMtxAgentObjInit.
kvax::UniquePtr<InstanceData> take_instance(ObjectData& object, int32_t instance) {
  for (auto& one : object.instances) {
    if (one->id != instance || one->deleted) continue;
    one->deleted = true;
    LWM2M_DEBUG("MGMTData: Removing instance %d", static_cast<int>(instance));
    kvax::UniquePtr<InstanceData> taken = std::move(one);
    object.instances.erase_if([](const auto& slot) { return !slot; });
    return taken;
  }
  return nullptr;
}

// Outside the lock: the client calls the object's handlers, which may remove records too.
void delete_in_core(Lwm2mClient* client, InstanceDeleter remove, int32_t object,
                    const InstanceData& instance) {
  if (remove && client) remove(*client, {object, instance.id});
}

// The one function that the task table keeps for every object: the calling agent's client makes
// the instance as its object's record says.
int create_for_calling_agent(int32_t object, int32_t instance) {
  if (instance == kNoId || instance == kNoId16) return -1;
  Lwm2mClient* client = agent::client();
  if (!client) return -1;
  InstanceCreator creator = nullptr;
  {
    const ScopedLock lock(myMtxAgentObjInit);
    ClientData* data = lock ? client_data(client, kLookUp) : nullptr;
    const ObjectData* record = data ? find_object(*data, object) : nullptr;
    if (record) creator = record->creator;
  }
  return creator && creator(*client, object, instance) ? 0 : -1;
}

int delete_for_calling_agent(int32_t object, int32_t instance) {
  Lwm2mClient* client = agent::client();
  if (!client || instance == kNoId) return -1;
  return Lwm2mClient_DeleteObjectInstance(*client, {object, instance}) == Result::kSuccess ? 0 : -1;
}

}  // namespace

// ---- Application context

AppContext* varlo_lwm2m_static_create_app_context() {
  AppContext* context = kvax::try_make_unique<AppContext>().release();
  if (context) {
    LWM2M_DEBUG("Application context successfully created with address %x", address(context));
  } else {
    LWM2M_ERROR("Application context NOT created.");
  }
  return context;
}

void varlo_lwm2m_static_free_app_context(AppContext* context) {
  const kvax::UniquePtr<AppContext> owned(context);
}

int varlo_lwm2m_static_reset_tmp(AppContext* context) {
  if (!context) {
    LWM2M_ERROR("Error resetting application TMP variables.");
    return -1;
  }
  std::memset(context->text, 0, sizeof context->text);
  context->slot_a = 0;
  context->slot_b = 0;
  context->slot_time = 0;
  context->blob = Value();
  return 0;
}

// ---- Registration store

ClientData* varlo_lwm2m_mgmt_get_client_data(Lwm2mClient* client, bool create) {
  client = resolve(client);
  const ScopedLock lock(myMtxAgentObjInit);
  if (!lock) return nullptr;
  ClientData* data = client_data(client, create);
  if (data && !data->context && create) data->context = varlo_lwm2m_static_create_app_context();
  return data;
}

ObjectData* varlo_lwm2m_mgmt_get_object_data(Lwm2mClient* client, int32_t object, bool create,
                                             std::optional<uint32_t> limit, ObjectKind kind) {
  if (object <= 0 || object > kHighestId) return nullptr;
  client = resolve(client);
  const ScopedLock lock(myMtxAgentObjInit);
  ClientData* data = lock ? client_data(client, create) : nullptr;
  if (!data) return nullptr;
  ObjectData* record = find_object(*data, object);
  if (!record && create) {
    auto made = kvax::try_make_unique<ObjectData>();
    record = made.get();
    if (!made || !data->objects.push_back(std::move(made))) {
      LWM2M_ERROR("MGMTData: Failed to create Object %d data for client %x. HEAP ERR. ",
                  static_cast<int>(object), address(client));
      return nullptr;
    }
    record->id = static_cast<uint16_t>(object);
  }
  if (!record) return nullptr;
  if (limit) take_limit(*record, *limit, client);
  take_kind(*record, kind);
  return record;
}

InstanceData* varlo_lwm2m_mgmt_get_instance_data(Lwm2mClient* client, int32_t object,
                                                 int32_t instance, size_t* count, bool create) {
  if (instance < 0 || instance > kHighestId) return nullptr;
  client = resolve(client);
  const ScopedLock lock(myMtxAgentObjInit);
  ObjectData* record = lock ? varlo_lwm2m_mgmt_get_object_data(client, object, create) : nullptr;
  if (!record) return nullptr;
  InstanceData* found = find_instance(*record, instance);
  if (!found && create) {
    if (record->instances.size() >= record->instance_limit) {
      LWM2M_ERROR(
          "MGMTData: Failed to create instance %d on Object %d for client %x. Instances limit "
          "reached. ",
          static_cast<int>(instance), static_cast<int>(object), address(client));
    } else {
      auto made = kvax::try_make_unique<InstanceData>();
      found = made.get();
      if (!made || !record->instances.push_back(std::move(made))) {
        LWM2M_ERROR("MGMTData: Failed to create instance %d on Object %d for client %x. HEAP ERR. ",
                    static_cast<int>(instance), static_cast<int>(object), address(client));
        found = nullptr;
      } else {
        found->id = static_cast<uint16_t>(instance);
      }
    }
  }
  if (count) *count = record->instances.size();
  return found;
}

ResourceDefinitionRecord* varlo_lwm2m_mgmt_define_resource(Lwm2mClient* client, int32_t object,
                                                           const ResourceDefinitionRecord& resource,
                                                           bool create) {
  if (resource.id < 0) return nullptr;
  client = resolve(client);
  const ScopedLock lock(myMtxAgentObjInit);
  ObjectData* record = lock ? varlo_lwm2m_mgmt_get_object_data(client, object, create) : nullptr;
  if (!record) return nullptr;
  ResourceDefinitionRecord* found =
      record->resources.find_if([&](const auto& one) { return one.id == resource.id; });
  if (found || !create) return found;
  found = record->resources.emplace_back(resource);
  if (!found) {
    LWM2M_ERROR("MGMTData: Failed to define resource %d for Object %d. Client %x. HEAP ERR. ",
                static_cast<int>(resource.id), static_cast<int>(object), address(client));
  }
  return found;
}

void varlo_lwm2m_mgmt_remove_instance(Lwm2mClient* client, InstanceDeleter remove, int32_t object,
                                      int32_t instance) {
  client = resolve(client);
  kvax::UniquePtr<InstanceData> taken;
  {
    const ScopedLock lock(myMtxAgentObjInit);
    ObjectData* record = lock ? varlo_lwm2m_mgmt_get_object_data(client, object, kLookUp) : nullptr;
    if (record) taken = take_instance(*record, instance);
  }
  if (taken) delete_in_core(client, remove, object, *taken);
}

void varlo_lwm2m_mgmt_remove_object(Lwm2mClient* client, InstanceDeleter remove, int32_t object) {
  client = resolve(client);
  kvax::Vector<kvax::UniquePtr<InstanceData>> taken;
  {
    const ScopedLock lock(myMtxAgentObjInit);
    ClientData* data = lock ? client_data(client, kLookUp) : nullptr;
    ObjectData* record = data ? find_object(*data, object) : nullptr;
    if (!record) return;
    LWM2M_DEBUG("MGMTData: Removing object %d", static_cast<int>(object));
    for (auto& one : record->instances) {
      if (!one->deleted) {
        one->deleted = true;
        LWM2M_DEBUG("MGMTData: Removing instance %d", static_cast<int>(one->id));
      }
    }
    taken = std::move(record->instances);
    data->objects.erase_if([&](const auto& one) { return one.get() == record; });
  }
  for (const auto& one : taken) delete_in_core(client, remove, object, *one);
}

void varlo_lwm2m_mgmt_release_client(Lwm2mClient* client) {
  if (!client) return;
  const ScopedLock lock(myMtxAgentObjInit);
  clients.erase_if([&](const auto& one) { return one->client == client; });
  if (clients.empty()) clients = {};
}

// ---- Instance creation

int varlo_lwm2m_call_object_handler(Lwm2mClient* client, agent::ObjectFunction function,
                                    int32_t object, int32_t instance) {
  if (!client || !function || object == kNoId16 || instance == kNoId16) return -1;
  function(object, instance);
  return 0;
}

void register_instance_creation(int32_t object) {
  agent::addInitFn(nullptr, create_for_calling_agent, object);
}

void register_instance_terminate(int32_t object) {
  agent::addTerminateFn(nullptr, delete_for_calling_agent, object);
}

bool create_registered_instance(Lwm2mClient& client, const Path& instance) {
  const Path wanted = instance.up_to(Level::kInstance);
  if (Lwm2mClient_CheckPath(client, wanted) == Result::kSuccess) return true;
  const agent::ObjectFunction function = agent::find_init_fn(nullptr, wanted.object);
  if (function) {
    varlo_lwm2m_call_object_handler(&client, function, wanted.object, wanted.instance);
  } else {
    // The client's own objects, and those that keep nothing per instance, take its creation.
    Lwm2mClient_AddObjectInstance(client, wanted);
  }
  return Lwm2mClient_CheckPath(client, wanted) == Result::kSuccess;
}

bool create_vendor_instance(Lwm2mClient& client, int32_t object, int32_t instance) {
  if (instance < 0 || instance > kHighestId) return false;
  register_instance_terminate(object);
  std::span<const int32_t> optional;
  size_t count = 0;
  uint32_t limit = 0;
  {
    const ScopedLock lock(myMtxAgentObjInit);
    if (!lock || !varlo_lwm2m_mgmt_get_instance_data(&client, object, instance, &count, kCreate)) {
      return false;
    }
    const ObjectData* record = varlo_lwm2m_mgmt_get_object_data(&client, object, kLookUp);
    optional = record->optional_resources;
    limit = record->instance_limit;
  }
  // Never with the lock held: the client calls the object's handlers.
  if (count > limit) return false;
  const Path path{object, instance};
  if (Lwm2mClient_CheckPath(client, path) != Result::kSuccess &&
      Lwm2mClient_AddObjectInstance(client, path) != Result::kSuccess) {
    varlo_lwm2m_mgmt_remove_instance(&client, nullptr, object, instance);
    return false;
  }
  bool whole = true;
  for (const int32_t resource : optional) {
    whole &= Lwm2mClient_AddResource(client, path.child(resource)) == Result::kSuccess;
  }
  return whole;
}

// ---- Sizes

size_t getResourceTypeSize(ResourceType type, size_t declared) {
  if (declared != 0) return declared;
  switch (type) {
    case ResourceType::kInteger:
    case ResourceType::kFloat:
    case ResourceType::kBoolean:
      return kWordSize;
    case ResourceType::kTime:
      return kTimeSize;
    case ResourceType::kString:
    case ResourceType::kOpaque:
    case ResourceType::kObjectLink:
    case ResourceType::kNone:
      return 0;
    case ResourceType::kInvalid:
      break;
  }
  LWM2M_ERROR("getResourceTypeSize: invalid type %d. Return %d size ", static_cast<int>(type), 0);
  return 0;
}

}  // namespace lwm2m::objects
