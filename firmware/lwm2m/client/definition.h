// The registry of the objects and resources that a client knows.
#pragma once

#include "lwm2m/client/object.h"
#include "lwm2m/client/util.h"

namespace lwm2m {

// The caller's memory behind a resource that storage_handler() serves.
struct ResourceStorage {
  void* base = nullptr;
  void* const* elements = nullptr;
  size_t element_size = 0;
  size_t stride = 0;
};

struct Lwm2mResourceDefinition {
  int32_t id;
  Value name;
  ResourceType type;
  Multiplicity instances;
  Operations operations;
  ResourceHandlers handlers;
  ResourceStorage storage;

  bool allows(Operations wanted) const { return (operations & wanted) == wanted; }
};

struct Lwm2mObjectDefinition {
  int32_t id;
  Value name;
  Multiplicity instances;
  ObjectHandlers handlers;
  void* context;
  Vector<Lwm2mResourceDefinition> resources;
};

// Definitions stay in the order in which they were made. A pointer to one lasts until the next.
class Registry {
 public:
  // Without its resources.
  Result define_object(const ObjectSpec& spec, void* context);
  Result define_resource(int32_t object, const ResourceSpec& spec);
  void remove_object(int32_t object);

  const Lwm2mObjectDefinition* object(int32_t id) const;
  Lwm2mObjectDefinition* object(int32_t id);
  // The instance of the path does not matter.
  const Lwm2mResourceDefinition* resource(const Path& path) const;
  Lwm2mResourceDefinition* resource(const Path& path);
  const Vector<Lwm2mObjectDefinition>& objects() const { return objects_; }

 private:
  Vector<Lwm2mObjectDefinition> objects_;
};

// Asked of tables only: descriptions from outside often give an executable resource a type.
Result check_executable(const ResourceSpec& spec);

// Zero, or nothing for the types that have no fixed size.
ValueView sensible_default(ResourceType type);

}  // namespace lwm2m
