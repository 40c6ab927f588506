// Objects that customer programs define at run time from their descriptions. Read-only and
// write-only resources live in the custom value store, where programs set them and which keeps
// them across restarts; read-write resources live in value slots of each instance; an execute is
// passed to the program as an information event.
#pragma once

#include <cstdint>

#include "lwm2m/client/client.h"
#include "util/text.h"

namespace lwm2m::xml {

inline constexpr size_t kDynamicNameMax = 49;
inline constexpr uint16_t kDynamicMaxInstances = 100;
inline constexpr uint16_t kDynamicMaxResourceInstances = 10;
inline constexpr uint8_t kExecutedInfo = 2;

struct DynamicObjectDefinition {
  uint16_t object_id = 0xFFFF;
  util::FixedText<kDynamicNameMax> name;
  uint16_t min_instances = 0;
  uint16_t max_instances = 1;
};

struct DynamicResourceDefinition {
  uint16_t object_id = 0xFFFF;
  uint16_t resource_id = 0xFFFF;
  ResourceType type = ResourceType::kInvalid;
  Operations operations = kNoOperation;  // kRead, kWrite, kReadWrite or kExecute
  util::FixedText<kDynamicNameMax> name;
  uint16_t min_instances = 1;
  uint16_t max_instances = 1;
};

// Gives a client its dynamic objects, whose store items go into the set `store_index` and whose
// executions reach `agent`. False when memory is short or the table is full.
bool dynamic_objects_open(Lwm2mClient& client, uint8_t store_index, AgentId agent);
// How many clients still have theirs.
size_t dynamic_objects_close(Lwm2mClient& client);

// 0 done or defined before; -1 refused.
int varlo_dynamic_object_define(Lwm2mClient* client, const DynamicObjectDefinition& definition);
// 0 done or defined before with the same type; -2 defined before with another type; -1 refused.
int varlo_dynamic_resource_define(Lwm2mClient* client, const DynamicResourceDefinition& definition);
// The same without a word in the log, for the questions that every notification asks.
bool is_dynamic_object(const Lwm2mClient* client, int32_t object);
// 0 when the object is one of these.
int varlo_dynamic_object_check(Lwm2mClient* client, int32_t object);
// 0 created; -1 otherwise. What #LWM2MNEWINST and a program's new-instance request reach.
int varlo_dynamic_instance_create(Lwm2mClient* client, int32_t object, int32_t instance);

}  // namespace lwm2m::xml
