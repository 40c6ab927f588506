// What every object that an agent declares shares with the others: the registration store, which
// knows per client the objects declared, their instance limits and kinds and the instances made,
// and the application context of each client.
//
// An object is declared once per client. Its instance creation is registered with the agent's
// task, so that an instance that a value file or the custom store names can be made again at the
// next start, before its values are loaded:
//
//   ObjectData* object = varlo_lwm2m_mgmt_get_object_data(&client, 3, kCreate, 1,
//                                                         ObjectKind::kVendor);
//   object->creator = make_device_instance;
//   register_instance_creation(3);
//   ...
//   create_registered_instance(client, {3, 0});  // What the restore does.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "kvax/os/heap.h"
#include "kvax/os/vector.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/client/client.h"

namespace lwm2m::objects {

inline constexpr bool kCreate = true;
inline constexpr bool kLookUp = false;
inline constexpr uint32_t kDefaultInstanceLimit = 100;
inline constexpr int32_t kHighestId = 0xFFFE;

enum class ObjectKind : uint8_t { kUnset = 0, kVendor = 1, kDynamic = 2 };

// What one instance of an object keeps for its handlers.
class InstanceState {
 public:
  virtual ~InstanceState() = default;
};

struct InstanceData {
  uint16_t id = 0;
  // Set before the core's instance is deleted, so that a second removal leaves the core alone.
  bool deleted = false;
  kvax::UniquePtr<InstanceState> state;
};

// A resource of an object that a description defines.
struct ResourceDefinitionRecord {
  int16_t id = -1;
  ResourceType type = ResourceType::kInvalid;
  Operations operations = kNoOperation;
  uint16_t max_instances = 1;
};

// Makes an instance of the object in the client; false when it cannot.
using InstanceCreator = bool (*)(Lwm2mClient& client, int32_t object, int32_t instance);

struct ObjectData {
  uint16_t id = 0;
  uint32_t instance_limit = kDefaultInstanceLimit;
  ObjectKind kind = ObjectKind::kUnset;
  InstanceCreator creator = nullptr;
  // What each new instance gets beside its mandatory resources: static tables of the object.
  std::span<const int32_t> optional_resources;
  kvax::Vector<kvax::UniquePtr<InstanceData>> instances;
  kvax::Vector<ResourceDefinitionRecord> resources;
};

// ---- Application context

inline constexpr size_t kContextTextMax = 257;
inline constexpr size_t kContextBlobMax = 3000;

// A handler's scratch for the value it answers with, and what the client keeps between requests.
struct AppContext {
  char text[kContextTextMax] = {};
  uint32_t slot_a = 0;
  uint32_t slot_b = 0;
  uint64_t slot_time = 0;
  Value blob;
  // What follows survives a reset of the scratch.
  ContentType default_format = ContentType::kNone;
  ContentType fallback_format = ContentType::kTlv;
  int64_t last_poll_s = 0;
};

// Null when memory is short.
AppContext* varlo_lwm2m_static_create_app_context();
void varlo_lwm2m_static_free_app_context(AppContext* context);
// Clears the scratch; -1 without a context.
int varlo_lwm2m_static_reset_tmp(AppContext* context);

// ---- Registration store. A null client is that of the calling agent task.

struct ClientData {
  Lwm2mClient* client = nullptr;
  AppContext* context = nullptr;
  kvax::Vector<kvax::UniquePtr<ObjectData>> objects;

  ~ClientData() { varlo_lwm2m_static_free_app_context(context); }
};

ClientData* varlo_lwm2m_mgmt_get_client_data(Lwm2mClient* client, bool create);
// A limit is taken when it is not 0 and not below the instances present; a kind while none is set.
ObjectData* varlo_lwm2m_mgmt_get_object_data(Lwm2mClient* client, int32_t object, bool create,
                                             std::optional<uint32_t> limit = std::nullopt,
                                             ObjectKind kind = ObjectKind::kUnset);
// Creates the instance only while the object holds fewer than its limit. `count` is the number of
// instances after the call.
InstanceData* varlo_lwm2m_mgmt_get_instance_data(Lwm2mClient* client, int32_t object,
                                                 int32_t instance, size_t* count, bool create);
// Refuses id -1.
ResourceDefinitionRecord* varlo_lwm2m_mgmt_define_resource(Lwm2mClient* client, int32_t object,
                                                           const ResourceDefinitionRecord& resource,
                                                           bool create);

using InstanceDeleter = Result (*)(Lwm2mClient& client, const Path& instance);
void varlo_lwm2m_mgmt_remove_instance(Lwm2mClient* client, InstanceDeleter remove, int32_t object,
                                      int32_t instance);
void varlo_lwm2m_mgmt_remove_object(Lwm2mClient* client, InstanceDeleter remove, int32_t object);
// Forgets everything of the client, when it is freed.
void varlo_lwm2m_mgmt_release_client(Lwm2mClient* client);

// ---- Instance creation

// -1 without a client or a function, or for an id of 0xFFFF; otherwise 0 once it has run.
int varlo_lwm2m_call_object_handler(Lwm2mClient* client, agent::ObjectFunction function,
                                    int32_t object, int32_t instance);

// Registers the object's instance creation with the calling agent task, and the client's instance
// delete as the object's terminate step.
void register_instance_creation(int32_t object);
void register_instance_terminate(int32_t object);

// The instance, made by the creation that the agent registered for its object, or by the client
// itself for an object without one. True when it exists afterwards.
bool create_registered_instance(Lwm2mClient& client, const Path& instance);

// The instance record and, within the object's limit, the instance in the client with the
// object's optional resources: the creation of the objects that need nothing else.
bool create_vendor_instance(Lwm2mClient& client, int32_t object, int32_t instance);

// ---- Sizes

// The size of a value of the type: 4 for integer, float and boolean, 8 for time, 0 for the types
// without one. A declared size that is not 0 wins.
size_t getResourceTypeSize(ResourceType type, size_t declared = 0);

}  // namespace lwm2m::objects
