#include "lwm2m/client/core.h"
#include "lwm2m/client/registration.h"
#include "lwm2m/client/serdes.h"

namespace lwm2m {
namespace {

// The object of the path must be defined.
Call call_for(Lwm2mCoreContext& core, const Path& path) {
  return {core.client, path, core.registry.object(path.object)->context};
}

Code call_generic(GenericHandler handler, const Call& call, Operation operation,
                  ValueView in = {}) {
  Value unused;
  return handler(call, operation, in, unused);
}

// Keeps a handler's stray success code from passing for the expected one.
Code as_failure(Code code) { return succeeded(code) ? Code::kInternalError : code; }

// Logs the handler's answer by its whole format, with the path and the two codes.
#define HANDLER_FAILED(format, path, code, expected)                \
  [&] {                                                             \
    CORE_ERROR(format, IDS3(path), number(code), number(expected)); \
    return as_failure(code);                                        \
  }()

Code no_definition(const Path& path) {
  return CORE_REFUSAL(kNotFound, "No resource definition for object ID %d resource ID %d\n",
                      path.object, path.resource);
}

// ---- Reading

Code read_custom_value(Lwm2mCoreContext& core, const Path& path, ResourceType type, Value& out) {
  if (!core.agent.varlo_lwm2m_get_custom(path, out)) return Code::kInternalError;
  // An item that nobody has set yet.
  return out.empty() ? out.set(sensible_default(type)) : Code::kContent;
}

Code read_item(Lwm2mCoreContext& core, const Path& path, Tree& content) {
  Value value;
  if (!succeeded(Lwm2mCore_ReadValue(core, path, value))) {
    return CORE_REFUSAL(kNotFound,
                        "ERROR: Failed to retrieve resource instance from object store "
                        "%d/%d/%d-%d\n",
                        IDS4(path));
  }
  Lwm2mTreeNode* node = content.add(path);
  if (!node) return Code::kInternalError;
  node->value = std::move(value);
  return Code::kContent;
}

bool is_readable(const Lwm2mCoreContext& core, const Path& path) {
  const Lwm2mResourceDefinition* resource = core.registry.resource(path);
  return resource && resource->allows(kRead) && !resource->allows(kExecute);
}

Code read_resource(Lwm2mCoreContext& core, const Path& path, Tree& content) {
  if (!is_readable(core, path)) return Code::kNotFound;
  if (!core.registry.resource(path)->instances.is_multiple()) {
    return read_item(core, path.child(0), content);
  }
  if (!content.add(path)) return Code::kInternalError;
  for (const Path item : core.object_tree.children(path)) {
    if (const Code code = read_item(core, item, content); !succeeded(code)) return code;
  }
  return Code::kContent;
}

// ---- Creating

Code ask_to_create_instance(Lwm2mCoreContext& core, const Path& path) {
  const ObjectHandlers handlers = core.registry.object(path.object)->handlers;
  const Call call = call_for(core, path);
  if (handlers.create_instance) return handlers.create_instance(call);
  if (handlers.generic) return call_generic(handlers.generic, call, Operation::kCreateInstance);
  return Code::kCreated;
}

Code ask_to_create_resource(Lwm2mCoreContext& core, const Path& path) {
  const ResourceHandlers handlers = core.registry.resource(path)->handlers;
  const Call call = call_for(core, path);
  if (handlers.create) return handlers.create(call);
  if (handlers.generic) return call_generic(handlers.generic, call, Operation::kCreateResource);
  if (handlers.read || handlers.write || handlers.execute) return Code::kCreated;
  return CORE_REFUSAL(
      kNotFound, "Resource definition for object ID %d resource ID %d does not have a handler\n",
      path.object, path.resource);
}

int32_t initial_instance_count(const Lwm2mResourceDefinition& resource) {
  const Multiplicity instances = resource.instances;
  if (resource.handlers.create || !instances.is_mandatory()) return 0;
  return instances.max == kUnlimited ? instances.min : instances.max;
}

bool add_resource_nodes(Lwm2mCoreContext& core, const Path& path) {
  const int32_t count = initial_instance_count(*core.registry.resource(path));
  bool added = core.object_tree.add(path) != nullptr;
  for (int32_t id = 0; added && id < count; ++id) added = core.object_tree.add(path.child(id));
  if (!added) core.object_tree.remove(path);
  return added;
}

bool create_mandatory_resources(Lwm2mCoreContext& core, const Path& instance) {
  for (const Lwm2mResourceDefinition& resource : core.registry.object(instance.object)->resources) {
    const Path path = instance.child(resource.id);
    if (resource.instances.is_mandatory() && !ensure_exists(core, path)) {
      CORE_ERROR("Failed to create optional resource for object %d instance %d resource %d\n",
                 IDS3(path));
      return false;
    }
  }
  return true;
}

// ---- Deleting

Code check_deletion(const Lwm2mCoreContext& core, Origin origin, const Path& path) {
  const bool by_server = origin == Origin::kServer;
  if (by_server && path.level() == Level::kObject) return Code::kMethodNotAllowed;
  const Lwm2mObjectDefinition* object = core.registry.object(path.object);
  if (!object) return CORE_REFUSAL(kNotFound, "No definitions for object ID %d\n", path.object);
  if (origin != Origin::kLocal && path.object == kDeviceObject) return Code::kMethodNotAllowed;
  if (by_server && (path.object == kSecurityObject || path.object == kServerObject)) {
    return Code::kUnauthorized;
  }
  if (by_server && path.level() == Level::kInstance && object->instances.is_mandatory() &&
      core.object_tree.child_count({path.object}) <= object->instances.min + 1u) {
    return Code::kMethodNotAllowed;
  }
  return core.object_tree.contains(path) ? Code::kOk : Code::kNotFound;
}

Code ask_to_delete(Lwm2mCoreContext& core, const Path& path) {
  const ObjectHandlers handlers = core.registry.object(path.object)->handlers;
  const Call call = call_for(core, path);
  const bool within_instance = path.level() > Level::kInstance;
  if (path.level() == Level::kInstance && handlers.delete_instance) {
    return handlers.delete_instance(call);
  }
  if (within_instance && handlers.delete_resource) return handlers.delete_resource(call);
  if (handlers.generic) {
    return call_generic(handlers.generic, call,
                        within_instance ? Operation::kDeleteResource : Operation::kDeleteInstance);
  }
  return path.level() == Level::kObject ? Code::kMethodNotAllowed : Code::kDeleted;
}

void forget(Lwm2mCoreContext& core, const Path& path) {
  if (path.level() == Level::kObject) {
    // An object exists for as long as it is defined.
    for (const Path instance : core.object_tree.children(path)) core.object_tree.remove(instance);
  } else {
    core.object_tree.remove(path);
  }
  core.object_store.remove(path);
  remove_observations(core, path);
}

// Those that refuse stay, as the bootstrap server's own Security instance does.
Code delete_children(Lwm2mCoreContext& core, Origin origin, const Path& parent) {
  for (const Path child : core.object_tree.children(parent)) delete_path(core, origin, child);
  return Code::kDeleted;
}

// ---- Writing

// The definition of a writable resource, or null.
const Lwm2mResourceDefinition* writable(const Lwm2mCoreContext& core, const Path& path) {
  const Lwm2mResourceDefinition* resource = core.registry.resource(path);
  const bool handled = resource && (resource->handlers.write || resource->handlers.generic);
  return handled ? resource : nullptr;
}

Code ask_check(Lwm2mCoreContext& core, const Lwm2mResourceDefinition& resource, const Path& path,
               ValueView value) {
  if (!resource.handlers.check) return Code::kOk;
  const Code code = resource.handlers.check(call_for(core, path), value);
  if (code == Code::kOk) return code;
  return HANDLER_FAILED("Check of %d/%d/%d refused the value, handler returned %d (expected %d)\n",
                        path, code, Code::kOk);
}

}  // namespace

Code Lwm2mCore_ReadValue(Lwm2mCoreContext& core, const Path& path, Value& out) {
  const Lwm2mResourceDefinition* resource = core.registry.resource(path);
  if (!resource) return no_definition(path);
  out.clear();
  if (core.agent.varlo_lwm2m_get_value(path))
    return read_custom_value(core, path, resource->type, out);

  const ResourceHandlers& handlers = resource->handlers;
  if (!handlers.read && !handlers.generic) return Code::kMethodNotAllowed;
  const Call call = call_for(core, path);
  const Code code = handlers.read ? handlers.read(call, out)
                                  : handlers.generic(call, Operation::kReadValue, {}, out);
  return code == Code::kContent
             ? code
             : HANDLER_FAILED("Read on %d/%d/%d failed, handler returned %d (expected %d)\n", path,
                              code, Code::kContent);
}

Code Lwm2mCore_CheckValue(Lwm2mCoreContext& core, const Path& path, ValueView value) {
  const Lwm2mResourceDefinition* resource = writable(core, path);
  return resource ? ask_check(core, *resource, path, value) : no_definition(path);
}

Code Lwm2mCore_WriteValue(Lwm2mCoreContext& core, const Path& path, ValueView value) {
  const Lwm2mResourceDefinition* resource = writable(core, path);
  if (!resource) return no_definition(path);
  if (!core.object_tree.contains(path.up_to(Level::kInstance))) return Code::kNotFound;
  if (const Code code = ask_check(core, *resource, path, value); code != Code::kOk) return code;

  const ResourceHandlers& handlers = resource->handlers;
  const Call call = call_for(core, path);
  const Code code = handlers.write
                        ? handlers.write(call, value)
                        : call_generic(handlers.generic, call, Operation::kWriteValue, value);
  if (code != Code::kChanged && code != Code::kOk) {
    return HANDLER_FAILED("Write on %d/%d/%d failed, handler returned %d (expected %d)\n", path,
                          code, Code::kChanged);
  }
  if (!core.object_tree.add(path)) return Code::kInternalError;
  if (code == Code::kChanged) {
    Lwm2m_MarkObserversChanged(core, path);
    if (const int cause = core.agent.on_value_changed(path)) {
      CORE_DEBUG("Impossible to send Primitive for monitoring; cause(%d)", cause);
    }
  }
  return Code::kChanged;
}

Code read_content(Lwm2mCoreContext& core, const Path& path, Tree& content) {
  if (!core.object_tree.contains(path)) return Code::kNotFound;
  if (path.level() == Level::kResource) return read_resource(core, path, content);
  for (const Path child : core.object_tree.children(path)) {
    if (child.level() == Level::kResource && !is_readable(core, child)) continue;
    const Code code = read_content(core, child, content);
    if (succeeded(code)) continue;
    if (child.level() != Level::kResource) return code;
    // A resource that cannot be read now is left out of its instance, which the server still
    // gets with the others.
    CORE_WARNING("Resource /%d/%d/%d left out of the instance (%d)", IDS3(child), number(code));
    content.remove(child);
  }
  return content.contains(path) ? Code::kContent : Code::kNotFound;
}

Response content_response(Lwm2mCoreContext& core, const Path& path, const Tree& content,
                          ContentType type, Accept accept) {
  Value payload;
  const Serialised serialised =
      serialise(core.registry, core.settings, type, accept, content, path, payload);
  switch (serialised.coding) {
    case Coding::kDone:
      return {Code::kContent, serialised.type, std::move(payload)};
    case Coding::kUnsuitable:
      if (accept == Accept::kNamed) return {Code::kNotAcceptable};
      [[fallthrough]];
    case Coding::kFailed:
      break;
  }
  return {Code::kInternalError};
}

Response read_response(Lwm2mCoreContext& core, const Path& path, ContentType type, Accept accept) {
  Tree content;
  const Code code = read_content(core, path, content);
  return succeeded(code) ? content_response(core, path, content, type, accept) : Response{code};
}

Code execute_resource(Lwm2mCoreContext& core, const Path& path, util::Bytes arguments) {
  const Lwm2mResourceDefinition* resource = core.registry.resource(path);
  if (!resource) return no_definition(path);
  if (!core.object_tree.contains(path.up_to(Level::kInstance))) return Code::kNotFound;
  const ResourceHandlers& handlers = resource->handlers;
  if (!handlers.execute && !handlers.generic) return Code::kMethodNotAllowed;

  const Call call = call_for(core, path);
  const Code code = handlers.execute ? handlers.execute(call, arguments)
                                     : call_generic(handlers.generic, call,
                                                    Operation::kExecuteResource, arguments);
  return code == Code::kOk
             ? code
             : HANDLER_FAILED("Execute on %d/%d/%d failed, handler returned %d (expected %d)\n",
                              path, code, Code::kOk);
}

Result define_object(Lwm2mCoreContext& core, const ObjectSpec& spec, void* context) {
  Result result = core.registry.define_object(spec, context);
  if (result != Result::kSuccess) return result;
  for (const ResourceSpec& resource : spec.resources) {
    if (result == Result::kSuccess) result = check_executable(resource);
    if (result == Result::kSuccess) result = core.registry.define_resource(spec.id, resource);
  }
  if (result == Result::kSuccess && !core.object_tree.add({spec.id})) result = Result::kOutOfMemory;
  if (result == Result::kSuccess) {
    announce_object_set_change(core);
  } else {
    core.registry.remove_object(spec.id);
  }
  return result;
}

Code create_instance(Lwm2mCoreContext& core, const Path& path) {
  if (!core.registry.object(path.object)) {
    return CORE_REFUSAL(kNotFound, "No definition for object ID %d\n", path.object);
  }
  // The highest id is reserved: in access control it stands for the right to create.
  if (path.level() != Level::kInstance || path.instance < 0 || path.instance >= kMaxId) {
    return Code::kBadRequest;
  }
  if (core.object_tree.contains(path)) {
    return CORE_REFUSAL(kInternalError, "Object instance already exists: /%d/%d\n", IDS2(path));
  }
  if (const Code code = ask_to_create_instance(core, path); code != Code::kCreated) {
    return CORE_REFUSAL(kInternalError,
                        "Create object /%d/%d failed, handler returned %d (expected %d)\n",
                        IDS2(path), number(code), number(Code::kCreated));
  }
  if (!core.object_tree.add(path) || !create_mandatory_resources(core, path)) {
    ask_to_delete(core, path);
    forget(core, path);
    return CORE_REFUSAL(kInternalError, "Could not create Object /%d/%d\n", IDS2(path));
  }
  CORE_DEBUG("CreateObjectInstance %d %d\n", IDS2(path));
  CORE_DEBUG("Created new object instance ID: %d for object %d\n", path.instance, path.object);
  Lwm2m_MarkObserversChanged(core, path);
  announce_object_set_change(core);
  return Code::kCreated;
}

Code create_resource(Lwm2mCoreContext& core, const Path& path) {
  const Lwm2mResourceDefinition* resource = core.registry.resource(path);
  if (!resource) return no_definition(path);
  if (core.object_tree.contains(path)) {
    return CORE_REFUSAL(kMethodNotAllowed, "Resource already exists %d/%d/%d\n", IDS3(path));
  }
  if (!core.object_tree.contains(path.up_to(Level::kInstance))) {
    return CORE_REFUSAL(kMethodNotAllowed,
                        "Object instance %d/%d does not exist for resource %d \n", IDS3(path));
  }
  if (const Code code = ask_to_create_resource(core, path); code != Code::kCreated) {
    CORE_ERROR("Create resource %d/%d/%d failed, handler returned %d (expected %d)\n", IDS3(path),
               number(code), number(Code::kCreated));
    return as_failure(code);
  }
  if (!add_resource_nodes(core, path)) return Code::kInternalError;
  if (resource->type != ResourceType::kNone) Lwm2m_MarkObserversChanged(core, path);
  return Code::kCreated;
}

bool ensure_exists(Lwm2mCoreContext& core, const Path& path) {
  if (core.object_tree.contains(path)) return true;
  return succeeded(path.level() == Level::kInstance ? create_instance(core, path)
                                                    : create_resource(core, path));
}

Code delete_path(Lwm2mCoreContext& core, Origin origin, const Path& path) {
  if (path.level() == Level::kRoot) {
    return origin == Origin::kBootstrap ? delete_children(core, origin, path) : Code::kUnauthorized;
  }
  if (const Code code = check_deletion(core, origin, path); !succeeded(code)) return code;
  if (path.level() == Level::kObject && path.object <= kAccessControlObject) {
    return delete_children(core, origin, path);
  }
  if (const Code code = ask_to_delete(core, path); code != Code::kDeleted) {
    CORE_INFO("Delete failed, handler returned %d (expected %d)\n", number(code),
              number(Code::kDeleted));
    return Code::kNotFound;
  }
  forget(core, path);
  if (path.level() <= Level::kInstance && origin != Origin::kBootstrap) {
    announce_object_set_change(core);
  }
  Lwm2m_MarkObserversChanged(core, path);
  return Code::kDeleted;
}

bool fill_instance(Lwm2mCoreContext& core, const Path& instance,
                   std::initializer_list<InitialValue> values) {
  if (!ensure_exists(core, instance)) return false;
  bool whole = true;
  for (const InitialValue& initial : values) {
    const Path path = instance.child(initial.resource).child(initial.resource_instance);
    whole &= succeeded(Lwm2mCore_WriteValue(core, path, initial.value));
  }
  return whole;
}

}  // namespace lwm2m
