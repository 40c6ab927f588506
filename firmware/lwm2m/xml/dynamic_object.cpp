#include "lwm2m/xml/dynamic_object.h"

#include <array>
#include <limits>

#include "kvax/os/heap.h"
#include "kvax/os/sync.h"
#include "kvax/os/vector.h"
#include "lwm2m/agent/locks.h"
#include "lwm2m/agent/primitives.h"
#include "lwm2m/common/log.h"
#include "lwm2m/objects/object_interface.h"
#include "lwm2m/xml/store.h"

namespace lwm2m::xml {
namespace {

constexpr uint16_t kNoId16 = 0xFFFF;
constexpr size_t kMaxWriteSize = 255;
constexpr size_t kMaxClients = 4;
constexpr uint16_t kAllServers = 0xFFFF;
constexpr uint16_t kOtherServers = 0;

struct ResourceRecord {
  uint16_t id;
  ResourceType type;
  Operations operations;
  uint16_t max_instances;
};

// The values of one resource of one instance, for the resources that the store does not keep.
struct ValueRecord {
  uint16_t id;
  ResourceType type;
  std::array<Value, kDynamicMaxResourceInstances> slots;
};

struct InstanceRecord {
  uint16_t id;
  kvax::Vector<ValueRecord> values;
};

struct ObjectRecord {
  uint16_t id;
  uint16_t max_instances;
  kvax::Vector<ResourceRecord> resources;
  kvax::Vector<InstanceRecord> instances;

  ResourceRecord* resource(int32_t resource_id) {
    for (ResourceRecord& one : resources) {
      if (one.id == resource_id) return &one;
    }
    return nullptr;
  }
  InstanceRecord* instance(int32_t instance_id) {
    for (InstanceRecord& one : instances) {
      if (one.id == instance_id) return &one;
    }
    return nullptr;
  }
};

struct DynamicObjects {
  Lwm2mClient* client = nullptr;
  uint8_t store_index = kCommonStore;
  AgentId agent = AgentId::kUndefined;
  kvax::Vector<ObjectRecord> objects;

  ObjectRecord* object(int32_t object_id) {
    for (ObjectRecord& one : objects) {
      if (one.id == object_id) return &one;
    }
    return nullptr;
  }
};

// Two agents may start at once.
kvax::StaticMutex registries_lock;
std::array<kvax::UniquePtr<DynamicObjects>, kMaxClients> registries;

DynamicObjects* registry_of(const Lwm2mClient* client) {
  const kvax::ScopedLock lock(registries_lock);
  for (auto& one : registries) {
    if (one && client && one->client == client) return one.get();
  }
  return nullptr;
}

// Store items of read-only and write-only resources: what programs set and servers read, or the
// reverse.
bool kept_in_store(Operations operations) { return operations == kRead || operations == kWrite; }

// The first value of a slot: zeroes at the width that the store takes, 4 bytes for integers and
// booleans, 8 for times, and 8 for floats, which servers write as doubles.
constexpr size_t kFloatSlotSize = sizeof(double);

bool initial_value(ResourceType type, Value& out) {
  out.clear();
  const size_t declared = type == ResourceType::kFloat ? kFloatSlotSize : 0;
  return out.resize(objects::getResourceTypeSize(type, declared));
}

// A written value at the width of its type, whatever width the server chose. Nothing when it is
// no value of the type, or does not fit.
std::optional<Code> convert(ResourceType type, ValueView in, Value& out) {
  switch (type) {
    case ResourceType::kInteger: {
      const auto integer = in.integer();
      if (!integer || *integer < std::numeric_limits<int32_t>::min() ||
          *integer > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
      }
      return out.set(ValueView::of(static_cast<int32_t>(*integer)));
    }
    case ResourceType::kBoolean: {
      const auto integer = in.integer();
      if (!integer) return std::nullopt;
      return out.set(ValueView::of(int32_t{*integer > 0 ? 1 : 0}));
    }
    case ResourceType::kTime: {
      const auto integer = in.integer();
      if (!integer) return std::nullopt;
      return out.set(ValueView::of(*integer));
    }
    case ResourceType::kFloat: {
      const auto real = in.real();
      if (!real) return std::nullopt;
      return out.set(ValueView::of(*real));
    }
    case ResourceType::kString:
    case ResourceType::kOpaque:
    case ResourceType::kObjectLink:
      return out.set(in);
    default:
      return std::nullopt;
  }
}

void define_store_items(const DynamicObjects& registry, const ObjectRecord& object,
                        const ResourceRecord& resource, int32_t instance) {
  for (int32_t k = 0; k < resource.max_instances; ++k) {
    const Path path{object.id, instance, resource.id, k};
    Value value;
    if (!initial_value(resource.type, value)) {
      LWM2M_WARNING("WARNING: failed preparing data for /%d/%d/%d/%d.", object.id, instance,
                    resource.id, k);
    }
    const StoreResult result = varlo_lwm2m_custom_define(
        registry.store_index, path, value, resource.type, Persistence::kMemoryAndFile);
    if (result == StoreResult::kNoPath || result == StoreResult::kNoItem) {
      LWM2M_WARNING("WARNING: failed adding /%d/%d/%d/%d to whitelist.", object.id, instance,
                    resource.id, k);
    }
  }
}

// The instance's record with a value record for every resource; null when memory is short.
InstanceRecord* instance_values(const DynamicObjects& registry, ObjectRecord& object,
                                int32_t instance_id) {
  InstanceRecord* instance = object.instance(instance_id);
  if (!instance) {
    instance = object.instances.emplace_back();
    if (!instance) return nullptr;
    instance->id = static_cast<uint16_t>(instance_id);
  }
  for (const ResourceRecord& resource : object.resources) {
    const bool known = std::any_of(instance->values.begin(), instance->values.end(),
                                   [&](const ValueRecord& one) { return one.id == resource.id; });
    if (known) continue;
    ValueRecord* values = instance->values.emplace_back();
    if (!values) return nullptr;
    values->id = resource.id;
    values->type = resource.type;
    for (Value& slot : values->slots) {
      if (!initial_value(resource.type, slot)) {
        LWM2M_WARNING("WARNING: failed preparing data for /%d/%d/%d/%d.", object.id, instance_id,
                      resource.id, 0);
      }
    }
    if (kept_in_store(resource.operations)) {
      define_store_items(registry, object, resource, instance_id);
    }
  }
  return instance;
}

Value* slot_of(ObjectRecord& object, const Path& path) {
  InstanceRecord* instance = object.instance(path.instance);
  if (!instance) return nullptr;
  const int32_t k = path.resource_instance < 0 ? 0 : path.resource_instance;
  if (k >= kDynamicMaxResourceInstances) return nullptr;
  for (ValueRecord& values : instance->values) {
    if (values.id == path.resource) return &values.slots[k];
  }
  return nullptr;
}

Code write_value(const DynamicObjects& registry, ObjectRecord& object, const Path& path,
                 ValueView in) {
  const ResourceRecord* resource = object.resource(path.resource);
  Value* slot = slot_of(object, path);
  if (!resource || !slot || in.size() >= kMaxWriteSize) return Code::kInternalError;
  Value converted;
  const std::optional<Code> code = convert(resource->type, in, converted);
  if (!code) return Code::kInternalError;
  if (*code != Code::kContent) return Code::kInternalError;
  // What a server writes to a write-only resource is what the program reads from the store.
  if (kept_in_store(resource->operations)) {
    Path item = path;
    if (item.resource_instance < 0) item.resource_instance = 0;
    const StoreResult stored = custom_set(registry.store_index, item, converted);
    if (stored != StoreResult::kDone && stored != StoreResult::kFileFailed) {
      return Code::kInternalError;
    }
  }
  *slot = std::move(converted);
  return Code::kChanged;
}

// What write_value() would refuse before it stores anything. The instance need not exist yet: a
// Create asks this before it makes one.
Code check_value(const Call& call, ValueView in) {
  auto* registry = static_cast<DynamicObjects*>(call.context);
  const kvax::ScopedLock lock(agent::myMtxAgentObjInit);
  ObjectRecord* object = registry && lock ? registry->object(call.path.object) : nullptr;
  const ResourceRecord* resource = object ? object->resource(call.path.resource) : nullptr;
  Value converted;
  const bool taken = resource && in.size() < kMaxWriteSize &&
                     convert(resource->type, in, converted) == Code::kContent;
  return taken ? Code::kOk : Code::kInternalError;
}

Code forward_execution(const DynamicObjects& registry, const Path& path) {
  if (!agent::primitive_queue_ready(registry.agent)) return Code::kInternalError;
  agent::InformationRecord record;
  record.type = kExecutedInfo;
  record.path = path.up_to(Level::kResource);
  record.path.resource_instance = 0;
  return agent::send_primitive(registry.agent, agent::PrimitiveCode::kInfoInd, record) == 0
             ? Code::kOk
             : Code::kInternalError;
}

Code dynamic_handler(const Call& call, Operation operation, ValueView in, Value& out) {
  auto* registry = static_cast<DynamicObjects*>(call.context);
  ObjectRecord* object = registry ? registry->object(call.path.object) : nullptr;
  if (!object) return Code::kInternalError;
  const kvax::ScopedLock lock(agent::myMtxAgentObjInit);
  if (operation == Operation::kCreateInstance) {
    return instance_values(*registry, *object, call.path.instance) ? Code::kCreated
                                                                   : Code::kInternalError;
  }
  if (!object->instance(call.path.instance)) return Code::kInternalError;
  switch (operation) {
    case Operation::kCreateResource:
      return Code::kCreated;
    case Operation::kDeleteResource:
      return Code::kDeleted;
    case Operation::kDeleteInstance:
      LWM2M_INFO("Dynamic Delete Instance %d Required.", call.path.instance);
      // The client deletes the instance itself once this answers.
      objects::varlo_lwm2m_mgmt_remove_instance(&call.client, nullptr, call.path.object,
                                                call.path.instance);
      object->instances.erase_if(
          [&](const InstanceRecord& one) { return one.id == call.path.instance; });
      return Code::kDeleted;
    case Operation::kReadValue: {
      const Value* slot = slot_of(*object, call.path);
      return slot ? out.set(slot->view()) : Code::kInternalError;
    }
    case Operation::kWriteValue:
      return write_value(*registry, *object, call.path, in);
    case Operation::kExecuteResource:
      return forward_execution(*registry, call.path);
    case Operation::kCreateInstance:
      break;
  }
  return Code::kInternalError;
}

// The creation that the agent's task keeps for the object, for the restore at the next start.
bool create_dynamic_instance(Lwm2mClient& client, int32_t object, int32_t instance) {
  return varlo_dynamic_instance_create(&client, object, instance) == 0;
}

bool valid_value_record(const ResourceRecord& resource) {
  return resource.type >= ResourceType::kNone && resource.type <= ResourceType::kObjectLink &&
         resource.operations <= kExecute;
}

}  // namespace

bool dynamic_objects_open(Lwm2mClient& client, uint8_t store_index, AgentId agent) {
  DynamicObjects* known = registry_of(&client);
  const kvax::ScopedLock lock(registries_lock);
  if (known) {
    known->store_index = store_index;
    known->agent = agent;
    return true;
  }
  for (auto& one : registries) {
    if (one) continue;
    one = kvax::try_make_unique<DynamicObjects>();
    if (!one) return false;
    one->client = &client;
    one->store_index = store_index;
    one->agent = agent;
    return true;
  }
  return false;
}

size_t dynamic_objects_close(Lwm2mClient& client) {
  const kvax::ScopedLock lock(registries_lock);
  size_t open = 0;
  for (auto& one : registries) {
    if (one && one->client == &client) one.reset();
    if (one) ++open;
  }
  return open;
}

int varlo_dynamic_object_define(Lwm2mClient* client, const DynamicObjectDefinition& definition) {
  DynamicObjects* registry = registry_of(client);
  if (!registry || definition.object_id == kNoId16 || definition.name.empty()) return -1;
  if (registry->object(definition.object_id)) return 0;
  const uint16_t min = std::min<uint16_t>(definition.min_instances, 1);
  const uint16_t max = std::clamp<uint16_t>(definition.max_instances, min, kDynamicMaxInstances);
  objects::ObjectData* record = objects::varlo_lwm2m_mgmt_get_object_data(
      client, definition.object_id, objects::kCreate, max, objects::ObjectKind::kDynamic);
  ObjectRecord* object = record ? registry->objects.emplace_back() : nullptr;
  if (!object) return -1;
  record->creator = create_dynamic_instance;
  object->id = definition.object_id;
  object->max_instances = max;
  if (Lwm2mClient_DeclareObject(*client, definition.object_id, definition.name.c_str(),
                                {min, max}) != Result::kSuccess ||
      Lwm2mClient_SetObjectHandler(*client, definition.object_id, dynamic_handler, registry) !=
          Result::kSuccess) {
    registry->objects.erase(object);
    return -1;
  }
  return 0;
}

int varlo_dynamic_resource_define(Lwm2mClient* client,
                                  const DynamicResourceDefinition& definition) {
  if (!client) {
    LWM2M_ERROR("Not able to define object %d. NULL client pointer.", definition.object_id);
    return -1;
  }
  DynamicObjects* registry = registry_of(client);
  ObjectRecord* object = registry ? registry->object(definition.object_id) : nullptr;
  if (!object || definition.resource_id == kNoId16) return -1;
  if (definition.name.empty()) {
    LWM2M_ERROR("Not able to define object %d. Empty name.", definition.object_id);
    return -1;
  }
  objects::register_instance_creation(definition.object_id);
  if (const ResourceRecord* known = object->resource(definition.resource_id)) {
    return known->type == definition.type ? 0 : -2;
  }
  const ResourceRecord record{
      definition.resource_id, definition.type, definition.operations,
      std::clamp<uint16_t>(definition.max_instances, 1, kDynamicMaxResourceInstances)};
  if (!valid_value_record(record)) return -1;
  const Path path{definition.object_id, kNoId, definition.resource_id};
  // Every resource exists in every instance, so that the client makes all of them.
  const Multiplicity instances{1, record.max_instances};
  const objects::ResourceDefinitionRecord kept{static_cast<int16_t>(record.id), record.type,
                                               record.operations, record.max_instances};
  if (!objects::varlo_lwm2m_mgmt_define_resource(client, definition.object_id, kept,
                                                 objects::kCreate) ||
      !object->resources.push_back(record)) {
    LWM2M_ERROR("Not able to define object %d. HEAP ERR.", definition.object_id);
    return -1;
  }
  if (Lwm2mClient_DeclareResource(*client, path, definition.name.c_str(), record.type, instances,
                                  record.operations) != Result::kSuccess ||
      Lwm2mClient_SetResourceHandler(*client, path, dynamic_handler) != Result::kSuccess ||
      Lwm2mClient_SetResourceCheck(*client, path, check_value) != Result::kSuccess) {
    object->resources.erase(object->resources.end() - 1);
    return -1;
  }
  return 0;
}

bool is_dynamic_object(const Lwm2mClient* client, int32_t object) {
  DynamicObjects* registry = registry_of(client);
  return registry && registry->object(object);
}

int varlo_dynamic_object_check(Lwm2mClient* client, int32_t object) {
  if (is_dynamic_object(client, object)) return 0;
  if (client && Lwm2mClient_CheckPath(*client, {object}) == Result::kSuccess) {
    LWM2M_DEBUG("Dynamic Object Check failed for /%d. Object is not dynamically managed.", object);
  } else {
    LWM2M_DEBUG("Dynamic Object Check failed for /%d. Object is not defined.", object);
  }
  return -1;
}

int varlo_dynamic_instance_create(Lwm2mClient* client, int32_t object_id, int32_t instance) {
  DynamicObjects* registry = registry_of(client);
  if (!registry || object_id < 0 || object_id >= kNoId16 || instance < 0 || instance >= kNoId16 ||
      !registry->object(object_id)) {
    LWM2M_ERROR("Create Instance /%d/%d failed.", object_id, instance);
    return -1;
  }
  const Path path{object_id, instance};
  if (Lwm2mClient_CheckPath(*client, path) == Result::kSuccess) {
    LWM2M_ERROR("Create Instance /%d/%d failed. Already exist.", object_id, instance);
    return -1;
  }
  objects::register_instance_terminate(object_id);
  {
    const kvax::ScopedLock lock(agent::myMtxAgentObjInit);
    if (!objects::varlo_lwm2m_mgmt_get_instance_data(client, object_id, instance, nullptr,
                                                     objects::kCreate) ||
        !instance_values(*registry, *registry->object(object_id), instance)) {
      LWM2M_ERROR("Create Instance /%d/%d failed.", object_id, instance);
      return -1;
    }
  }
  if (Lwm2mClient_AddObjectInstance(*client, path) != Result::kSuccess) {
    LWM2M_ERROR("Create Instance /%d/%d failed.", object_id, instance);
    return -1;
  }
  Lwm2mCoreContext& core = Lwm2mClient_GetCore(*client);
  Lwm2mACL_SetRight(core, path, kInstanceRights, kAllServers);
  return Lwm2mACL_SetRight(core, path, kReadWrite, kOtherServers) ? 0 : -1;
}

}  // namespace lwm2m::xml
