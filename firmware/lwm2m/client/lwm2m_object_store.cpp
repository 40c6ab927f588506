// The two ready-made homes for values: the client's object store, and memory of the caller's.
#include "lwm2m/client/core.h"

namespace lwm2m {
namespace {

// The answer of a handler that has nothing to do when things are created and deleted.
Code agree_to(Operation operation) {
  switch (operation) {
    case Operation::kCreateInstance:
    case Operation::kCreateResource:
      return Code::kCreated;
    case Operation::kDeleteInstance:
    case Operation::kDeleteResource:
      return Code::kDeleted;
    default:
      return Code::kBadRequest;
  }
}

// Empty when the resource has no such element.
util::MutableBytes element_of(const Lwm2mResourceDefinition& resource, int32_t index) {
  const ResourceStorage& storage = resource.storage;
  if (index < 0 || index >= resource.instances.max) return {};
  void* element = nullptr;
  if (storage.elements) element = storage.elements[index];
  if (storage.base) element = static_cast<uint8_t*>(storage.base) + index * storage.stride;
  if (!element) return {};
  return {static_cast<uint8_t*>(element), storage.element_size};
}

template <typename T>
Code store_as(util::MutableBytes element, T number) {
  const util::Bytes bytes = ValueView::of(number).bytes();
  std::copy(bytes.begin(), bytes.end(), element.begin());
  return Code::kChanged;
}

template <typename T>
Code store_if_in_range(util::MutableBytes element, int64_t integer) {
  return std::in_range<T>(integer) ? store_as(element, static_cast<T>(integer)) : Code::kBadRequest;
}

Code store_integer(util::MutableBytes element, std::optional<int64_t> integer) {
  if (!integer) return Code::kBadRequest;
  switch (element.size()) {
    case sizeof(int8_t):
      return store_if_in_range<int8_t>(element, *integer);
    case sizeof(int16_t):
      return store_if_in_range<int16_t>(element, *integer);
    case sizeof(int32_t):
      return store_if_in_range<int32_t>(element, *integer);
    case sizeof(int64_t):
      return store_as(element, *integer);
    default:
      return Code::kBadRequest;
  }
}

Code store_real(util::MutableBytes element, std::optional<double> real) {
  if (real && element.size() == sizeof(float)) return store_as(element, static_cast<float>(*real));
  if (real && element.size() == sizeof(double)) return store_as(element, *real);
  return Code::kBadRequest;
}

// Numbers arrive in whatever width their source uses, so they are converted and not copied.
Code store(util::MutableBytes element, ResourceType type, ValueView value) {
  if (type == ResourceType::kInteger || type == ResourceType::kTime ||
      type == ResourceType::kBoolean) {
    return store_integer(element, value.integer());
  }
  if (type == ResourceType::kFloat) return store_real(element, value.real());
  if (value.size() > element.size()) return Code::kBadRequest;
  util::ByteWriter(element).bytes(value.bytes()).fill(0, element.size() - value.size());
  return Code::kChanged;
}

// The store's instance and resource of the path, unless they are there.
bool make_levels(Lwm2mCoreContext& core, const Path& path) {
  ObjectStore& store = core.object_store;
  const Path instance = path.up_to(Level::kInstance);
  const Path resource = path.up_to(Level::kResource);
  const Lwm2mObjectDefinition* object = core.registry.object(path.object);
  if (!object) return false;
  if (!store.exists(instance) &&
      store.create_instance(instance.object, instance.instance, object->instances.max) < 0) {
    return false;
  }
  return store.exists(resource) ||
         store.create_resource(core.registry.resource(resource), resource) >= 0;
}

}  // namespace

Code object_store_handler(const Call& call, Operation operation, ValueView in, Value& out) {
  Lwm2mCoreContext& core = Lwm2mClient_GetCore(call.client);
  ObjectStore& store = core.object_store;
  const Lwm2mResourceDefinition* resource = core.registry.resource(call.path);
  switch (operation) {
    case Operation::kReadValue: {
      const std::optional<ValueView> stored = store.get_value(call.path);
      return out.set(stored ? *stored : sensible_default(resource->type));
    }
    case Operation::kWriteValue: {
      // An optional resource exists once written: its first value makes it in the store too.
      if (core.object_tree.contains(call.path.up_to(Level::kInstance)) &&
          !make_levels(core, call.path)) {
        return Code::kInternalError;
      }
      bool changed = false;
      if (store.set_value(call.path, in.size(), 0, in.bytes(), changed) < 0) {
        return store.last_result() == StoreCode::kNotFound ? Code::kNotFound : Code::kInternalError;
      }
      return changed ? Code::kChanged : Code::kOk;
    }
    case Operation::kCreateResource:
      return make_levels(core, call.path) ? Code::kCreated : Code::kInternalError;
    case Operation::kDeleteInstance:
    case Operation::kDeleteResource:
      store.remove(call.path);
      return agree_to(operation);
    default:
      return agree_to(operation);
  }
}

// ---- The object store

int32_t ObjectStore::create_instance(int32_t object, int32_t instance, uint16_t max_instances) {
  if (!values_.contains({object}) && !values_.add({object})) {
    CORE_ERROR("Failed to create object\n");
    return refused(StoreCode::kOutOfMemory);
  }
  if (values_.child_count({object}) >= max_instances) {
    CORE_ERROR(
        "Cannot create object instance: object %d already contains a maximum number of "
        "instances\n",
        object);
    return refused(StoreCode::kNotAllowed);
  }
  if (instance == kNoId) {
    instance = values_.free_id({object}, 0);
    CORE_DEBUG("Object instance ID not given, generated %d\n", instance);
  } else if (values_.contains({object, instance})) {
    CORE_ERROR("Object instance already exists %d\n", instance);
    return refused(StoreCode::kNotAllowed);
  }
  CORE_DEBUG("CreateObjectInstance %d %d\n", object, instance);
  if (!values_.add({object, instance})) return refused(StoreCode::kOutOfMemory);
  CORE_DEBUG("Created new object instance ID: %d for object %d\n", instance, object);
  return done(instance);
}

int32_t ObjectStore::create_resource(const Lwm2mResourceDefinition* definition,
                                     const Path& resource) {
  if (!definition) {
    CORE_ERROR("No definition for object ID %d Resource ID %d\n", resource.object,
               resource.resource);
    return refused(StoreCode::kNotFound);
  }
  if (!values_.contains(resource.up_to(Level::kInstance))) return refused(StoreCode::kNotFound);
  if (!values_.add(resource)) return refused(StoreCode::kOutOfMemory);
  const Multiplicity instances = definition->instances;
  if (!instances.is_multiple() || instances.is_mandatory()) {
    const int32_t count = std::max<int32_t>(instances.min, 1);
    for (int32_t id = 0; id < count; ++id) {
      if (!values_.set(resource.child(id), sensible_default(definition->type))) {
        CORE_ERROR("Failed to set sensible default for /%d/%d/%d-%d\n", IDS3(resource), id);
        return refused(StoreCode::kOutOfMemory);
      }
    }
  }
  return done(resource.resource);
}

bool ObjectStore::lookup(const Path& item) {
  if (!values_.contains(item.up_to(Level::kObject))) {
    CORE_ERROR("Failed to lookup object %d\n", item.object);
  } else if (!values_.contains(item.up_to(Level::kInstance))) {
    CORE_ERROR("Failed to lookup object %d instance %d\n", IDS2(item));
  } else if (!values_.contains(item.up_to(Level::kResource))) {
    CORE_ERROR("Failed to lookup object %d instance %d resource %d\n", IDS3(item));
  } else {
    return true;
  }
  last_ = StoreCode::kNotFound;
  return false;
}

int32_t ObjectStore::set_value(const Path& item, size_t total, size_t offset, util::Bytes bytes,
                               bool& changed) {
  changed = false;
  if (!lookup(item)) return kNoId;
  // A new resource instance, or one of another size, starts as zeroes of the new size.
  const Lwm2mTreeNode* node = values_.find(item);
  const bool resized = !node || node->value.size() != total;
  Value updated;
  if (resized ? !updated.resize(total) : !succeeded(updated.set(node->value.view()))) {
    CORE_ERROR("Failed to realloc memory\n");
    return refused(StoreCode::kOutOfMemory);
  }
  const size_t size = updated.size();
  const bool fits = (size == 0 && offset == 0) || (offset < size && bytes.size() <= size - offset);
  if (!fits) return refused(StoreCode::kBadRequest);
  const util::MutableBytes target = updated.bytes().subspan(offset, bytes.size());
  changed = resized || !std::equal(target.begin(), target.end(), bytes.begin(), bytes.end());
  if (!changed) return done(static_cast<int32_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), target.begin());
  if (!values_.set(item, updated)) {
    CORE_ERROR("Failed to realloc memory\n");
    return refused(StoreCode::kOutOfMemory);
  }
  return done(static_cast<int32_t>(bytes.size()));
}

std::optional<ValueView> ObjectStore::get_value(const Path& item) {
  const Lwm2mTreeNode* node = values_.find(item);
  if (!node) {
    refused(StoreCode::kNotFound);
    return std::nullopt;
  }
  done(0);
  return node->value.view();
}

int ObjectStore::remove(const Path& path) {
  if (path.level() == Level::kRoot || !values_.contains(path)) return refused(StoreCode::kNotFound);
  values_.remove(path);
  return done(0);
}

int32_t ObjectStore::next_id(const Path& parent, int32_t previous) const {
  for (const Path child : values_.children(parent)) {
    if (child.id() > previous) return child.id();
  }
  return kNoId;
}

uint16_t Lwm2mCore_GetLastResult(const Lwm2mCoreContext& core) {
  return static_cast<uint16_t>(core.object_store.last_result());
}

Code storage_handler(const Call& call, Operation operation, ValueView in, Value& out) {
  if (operation != Operation::kReadValue && operation != Operation::kWriteValue) {
    return agree_to(operation);
  }
  const auto& resource = *Lwm2mClient_GetCore(call.client).registry.resource(call.path);
  const util::MutableBytes element = element_of(resource, call.path.resource_instance);
  if (element.empty()) return Code::kBadRequest;
  if (operation == Operation::kWriteValue) return store(element, resource.type, in);
  return resource.type == ResourceType::kString ? out.set_text(util::field_text(element))
                                                : out.set_bytes(element);
}

}  // namespace lwm2m
