#include <utility>

#include "lwm2m/client/definition.h"

namespace lwm2m {
namespace {

struct TypeFacts {
  const char* name;
  size_t default_size;
};

constexpr TypeFacts kTypes[] = {
    {"Invalid", 0}, {"None", 0},   {"String", 0}, {"Integer", 8},    {"Float", 4},
    {"Boolean", 1}, {"Opaque", 0}, {"Time", 8},   {"ObjectLink", 8},
};

TypeFacts facts_of(ResourceType type) {
  const auto index = static_cast<size_t>(type);
  return index < std::size(kTypes) ? kTypes[index] : TypeFacts{"Unknown ResourceType", 0};
}

bool is_id(int32_t id) { return id >= 0 && id <= kMaxId; }

Result invalid(const char* why) {
  CORE_ERROR("%s", why);
  return Result::kInvalidDefinition;
}

Result out_of_memory() {
  CORE_ERROR("Unable to allocate memory\n");
  return Result::kOutOfMemory;
}

}  // namespace

const char* resource_type_name(ResourceType type) { return facts_of(type).name; }

ValueView sensible_default(ResourceType type) {
  static constexpr uint8_t kZeros[8] = {};
  if (static_cast<size_t>(type) >= std::size(kTypes)) {
    CORE_ERROR("Invalid resource type %d\n", static_cast<int>(type));
  }
  return util::Bytes(kZeros, facts_of(type).default_size);
}

Result check_executable(const ResourceSpec& spec) {
  if (!(spec.operations & kExecute)) return Result::kSuccess;
  if (spec.type != ResourceType::kNone) return invalid("Executable resource must be type None\n");
  if (spec.instances.is_multiple()) return invalid("Executable resource must be single-instance\n");
  return Result::kSuccess;
}

Result Registry::define_object(const ObjectSpec& spec, void* context) {
  if (!spec.name) return invalid("objName is NULL\n");
  if (!is_id(spec.id)) return invalid("object ID out of range\n");
  if (spec.instances.max < spec.instances.min) {
    return invalid("One or more Define parameters are invalid\n");
  }
  if (const Lwm2mObjectDefinition* existing = object(spec.id)) {
    // Both are refused; only the second is likely to be a mistake in a table.
    const std::string_view name = existing->name.text();
    if (name == spec.name && existing->instances == spec.instances) {
      CORE_INFO("Object %d is defined already\n", spec.id);
      return Result::kAlreadyDefined;
    }
    CORE_ERROR("Object %d is defined already as %.*s, with other limits or another name\n", spec.id,
               static_cast<int>(name.size()), name.data());
    return Result::kInvalidDefinition;
  }

  Lwm2mObjectDefinition definition{spec.id, {}, spec.instances, spec.handlers, context};
  if (!succeeded(definition.name.set_text(spec.name)) ||
      !objects_.push_back(std::move(definition))) {
    return out_of_memory();
  }
  CORE_DEBUG("New object defined:\n");
  CORE_DEBUG("  ID : %d  Name : %s  Instances: Min=%d Max=%d\n", spec.id, spec.name,
             spec.instances.min, spec.instances.max);
  return Result::kSuccess;
}

Result Registry::define_resource(int32_t object_id, const ResourceSpec& spec) {
  if (!spec.name || spec.instances.max < spec.instances.min) {
    return invalid("One or more Define parameters are invalid\n");
  }
  if (!is_id(spec.id)) return invalid("resource ID out of range\n");
  Lwm2mObjectDefinition* owner = object(object_id);
  if (!owner) {
    CORE_ERROR("Failed to retrieve object definition\n");
    return invalid("objFormat is NULL\n");
  }
  if (resource({object_id, kNoId, spec.id})) return invalid("Resource is already defined\n");

  Lwm2mResourceDefinition definition{spec.id,         {},           spec.type, spec.instances,
                                     spec.operations, spec.handlers};
  if (!succeeded(definition.name.set_text(spec.name)) ||
      !owner->resources.push_back(std::move(definition))) {
    return out_of_memory();
  }
  CORE_DEBUG("New resource defined for object %d:  ID : %d  Name : %s\n", object_id, spec.id,
             spec.name);
  CORE_DEBUG("  Instances: Min=%d Max=%d  Type : %d  Operation : %d\n", spec.instances.min,
             spec.instances.max, static_cast<int>(spec.type), spec.operations);
  return Result::kSuccess;
}

void Registry::remove_object(int32_t id) {
  objects_.erase_if([&](const auto& definition) { return definition.id == id; });
}

const Lwm2mObjectDefinition* Registry::object(int32_t id) const {
  return objects_.find_if([&](const auto& definition) { return definition.id == id; });
}

Lwm2mObjectDefinition* Registry::object(int32_t id) {
  return const_cast<Lwm2mObjectDefinition*>(std::as_const(*this).object(id));
}

const Lwm2mResourceDefinition* Registry::resource(const Path& path) const {
  const Lwm2mObjectDefinition* owner = object(path.object);
  if (!owner) return nullptr;
  return owner->resources.find_if(
      [&](const auto& definition) { return definition.id == path.resource; });
}

Lwm2mResourceDefinition* Registry::resource(const Path& path) {
  return const_cast<Lwm2mResourceDefinition*>(std::as_const(*this).resource(path));
}

}  // namespace lwm2m
