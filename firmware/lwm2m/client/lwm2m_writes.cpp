// Write, Create and Bootstrap-Write: a payload is decoded whole, checked whole, value by value as
// its objects would take them, and only then applied. Nothing is written back after a failure:
// writes act (a package URI starts a download, a time sets the clock), so a second write could
// not undo the first.
#include "lwm2m/client/registration.h"
#include "lwm2m/client/requests.h"
#include "lwm2m/client/serdes.h"

namespace lwm2m {
namespace {

enum class Mode {
  kUpdate,     // Only what the payload names changes.
  kReplace,    // What the payload leaves out is deleted or reset.
  kCreate,     // The instances must be new; read-only resources may be given too.
  kBootstrap,  // Whatever is missing is created.
};

class Write {
 public:
  Write(Lwm2mCoreContext& core, const Path& target, Origin origin, Mode mode)
      : core_(core), target_(target), origin_(origin), mode_(mode) {}

  Code run(const Request& request) {
    // A resource that the object lacks is not found, whatever the payload makes of it.
    if (target_.level() >= Level::kResource && !core_.registry.resource(target_)) {
      return no_resource(target_);
    }
    // A server that is told which format was refused can send another (RFC 7252, 5.10.3).
    if (!is_supported(request.content_type)) {
      return CORE_REFUSAL(kUnsupportedContentFormat, "Content type %d not supported. \n",
                          number(request.content_type));
    }
    auto content = deserialise(core_.registry, request.content_type, request.payload, target_,
                               core_.object_tree.free_id(object(), 0));
    if (!content) return Code::kBadRequest;
    content_ = std::move(*content);
    if (const Code code = check(); !succeeded(code)) return code;
    if (mode_ == Mode::kCreate) return create_all();
    for (const Path instance : instances()) {
      const Code code = apply(instance);
      // Even after a failure, so that the file keeps up with what has been written.
      persist_change(core_, instance);
      if (!succeeded(code)) return code;
    }
    return Code::kChanged;
  }

  Tree::ChildWalk instances() const { return content_.children(object()); }

 private:
  Path object() const { return target_.up_to(Level::kObject); }
  bool exists(const Path& path) const { return core_.object_tree.contains(path); }
  bool may_create_instances() const { return mode_ == Mode::kCreate || mode_ == Mode::kBootstrap; }

  size_t count_new_children(const Path& parent) const {
    size_t count = 0;
    for (const Path child : content_.children(parent)) count += !exists(child);
    return count;
  }

  // ---- Checking

  Code check() {
    if (const Code code = check_structure(); !succeeded(code)) return code;
    if (mode_ == Mode::kReplace && !add_defaults()) return Code::kInternalError;
    return check_values();
  }

  Code check_structure() const {
    if (origin_ == Origin::kServer && target_.object == kSecurityObject) {
      return CORE_REFUSAL(kUnauthorized, "Permissions do not allow writing to %d/%d/%d\n",
                          IDS3(target_));
    }
    for (const Path instance : instances()) {
      if (const Code code = check_instance(instance); !succeeded(code)) return code;
      for (const Path resource : content_.children(instance)) {
        if (const Code code = check_resource(resource); !succeeded(code)) return code;
      }
    }
    return mode_ == Mode::kReplace && !exists(target_) ? Code::kNotFound : Code::kOk;
  }

  // The formats refuse what is not defined as well; a write does not rely on each of them for it.
  Code check_instance(const Path& instance) const {
    const Lwm2mObjectDefinition* definition = core_.registry.object(instance.object);
    if (!definition) return CORE_REFUSAL(kNotFound, "definition not found\n");
    if (exists(instance)) {
      if (mode_ != Mode::kCreate) return Code::kOk;
      return CORE_REFUSAL(kBadRequest, "Cannot create object instance /%d/%d: Already exists\n",
                          IDS2(instance));
    }
    const Multiplicity limits = definition->instances;
    if (!may_create_instances()) {
      if (limits.is_multiple() || instance.instance == 0) return Code::kNotFound;
      return CORE_REFUSAL(kMethodNotAllowed,
                          "Permissions do not allow for creation of multiple instances of %d\n",
                          instance.object);
    }
    if (core_.object_tree.child_count(object()) + count_new_children(object()) > limits.max) {
      return CORE_REFUSAL(kMethodNotAllowed,
                          "Cannot create object instance: object %d already contains a maximum "
                          "number of instances\n",
                          instance.object);
    }
    return Code::kOk;
  }

  static Code no_resource(const Path& path) {
    return CORE_REFUSAL(kNotFound,
                        "Resource definition not found for object ID %d, resource ID %d\n",
                        path.object, path.resource);
  }

  Code check_resource(const Path& path) const {
    const Lwm2mResourceDefinition* definition = core_.registry.resource(path);
    if (!definition) return no_resource(path);
    const Lwm2mResourceDefinition& resource = *definition;
    if (origin_ == Origin::kServer && mode_ != Mode::kCreate && !resource.allows(kWrite)) {
      return CORE_REFUSAL(kMethodNotAllowed, "Permissions do not allow writing to %d/%d/%d\n",
                          IDS3(path));
    }
    for (const Path item : content_.children(path)) {
      if (!resource.instances.is_multiple() && item.id() != 0) {
        return CORE_REFUSAL(
            kMethodNotAllowed,
            "Permissions do not allow for creation of multiple instances of %d/%d/%d/%d\n",
            IDS4(item));
      }
    }
    const size_t count = mode_ == Mode::kReplace
                             ? content_.child_count(path)
                             : core_.object_tree.child_count(path) + count_new_children(path);
    if (count > resource.instances.max) {
      return CORE_REFUSAL(kMethodNotAllowed, "Too many resource instances for resource %d/%d/%d\n",
                          IDS3(path));
    }
    return Code::kOk;
  }

  // The defaults of a replace are written too, so they are checked with the rest. A refusal is
  // answered as a write that failed.
  Code check_values() {
    for (const Lwm2mTreeNode& node : content_.nodes()) {
      if (node.path.level() != Level::kResourceInstance) continue;
      if (!succeeded(Lwm2mCore_CheckValue(core_, node.path, content_.value(node.path)))) {
        return CORE_REFUSAL(kInternalError, "Failed to set resource /%d/%d/%d-%d value\n",
                            IDS4(node.path));
      }
    }
    return Code::kOk;
  }

  // A mandatory single value that the payload leaves out is reset.
  bool add_defaults() {
    bool added = true;
    for (const Path instance : instances()) {
      for_each_replaced(instance, [&](const Lwm2mResourceDefinition& resource, const Path& path) {
        if (content_.contains(path) || !resource.instances.is_mandatory() ||
            resource.instances.is_multiple()) {
          return;
        }
        added = added && content_.set(path.child(0), sensible_default(resource.type));
      });
    }
    return added;
  }

  template <typename Visit>
  void for_each_replaced(const Path& instance, Visit visit) const {
    for (const Lwm2mResourceDefinition& resource :
         core_.registry.object(instance.object)->resources) {
      const Path path = instance.child(resource.id);
      if (target_.covers(path) && resource.allows(kWrite)) visit(resource, path);
    }
  }

  // ---- Applying

  // A failed Create leaves nothing behind: no server would have the right to delete it.
  Code create_all() {
    for (const Path instance : instances()) {
      if (const Code code = apply(instance); !succeeded(code)) {
        for (const Path made : instances()) delete_path(core_, Origin::kLocal, made);
        return code;
      }
    }
    for (const Path instance : instances()) persist_change(core_, instance);
    return Code::kCreated;
  }

  Code apply(const Path& instance) {
    if (!ensure_exists(core_, instance)) {
      return CORE_REFUSAL(kBadRequest, "Failed to create object instance\n");
    }
    if (mode_ != Mode::kUpdate) {
      if (const Code code = make_resources(instance); !succeeded(code)) return code;
    }
    for (const Path resource : content_.children(instance)) {
      if (const Code code = write_resource(resource); !succeeded(code)) return code;
      // At once, because the way a key is read depends on whether the bootstrap directory exists.
      if (core_.files.bootstrapping) persist_change(core_, instance);
    }
    // Only once every value has been taken: a write that an object refuses deletes nothing.
    if (mode_ == Mode::kReplace) delete_what_is_left_out(instance);
    return Code::kChanged;
  }

  // Every resource that the payload names exists before its first value is written. When one
  // cannot be made, those that this made go again.
  Code make_resources(const Path& instance) {
    Tree missing;
    for (const Path resource : content_.children(instance)) {
      if (!exists(resource) && !missing.add(resource)) return Code::kInternalError;
    }
    for (const Path resource : missing.children(instance)) {
      if (ensure_exists(core_, resource)) continue;
      for (const Path made : missing.children(instance)) {
        if (exists(made)) delete_path(core_, Origin::kLocal, made);
      }
      return CORE_REFUSAL(kInternalError, "Failed to create optional resource: /%d/%d/%d\n",
                          IDS3(resource));
    }
    return Code::kOk;
  }

  // A deletion that the object refuses leaves that part as it is.
  void delete_what_is_left_out(const Path& instance) {
    for_each_replaced(instance, [&](const Lwm2mResourceDefinition& resource, const Path& path) {
      if (content_.contains(path)) {
        for (const Path item : core_.object_tree.children(path)) {
          if (!content_.contains(item)) delete_path(core_, origin_, item);
        }
      } else if (!resource.instances.is_mandatory()) {
        delete_path(core_, origin_, path);
      }
    });
  }

  Code write_resource(const Path& path) {
    for (const Path item : content_.children(path)) {
      CORE_DEBUG("ObjectStore_SetResourceInstanceValue now writing resource /%d/%d/%d-%d\n",
                 IDS4(item));
      if (!succeeded(Lwm2mCore_WriteValue(core_, item, content_.value(item)))) {
        return CORE_REFUSAL(kInternalError, "Failed to set resource /%d/%d/%d-%d value\n",
                            IDS4(item));
      }
    }
    CORE_DEBUG("ObjectStore_SetResourceInstanceValue returned: %d\n", number(Code::kChanged));
    return Code::kChanged;
  }

  Lwm2mCoreContext& core_;
  Path target_;
  Origin origin_;
  Mode mode_;
  Tree content_;
};

// Saved like the instance itself, or its creator would be locked out of it after a restart.
void grant_to_creator(Lwm2mCoreContext& core, const Path& instance, uint16_t short_server_id) {
  if (const auto entry = Lwm2mACL_SetRight(core, instance, kInstanceRights, short_server_id)) {
    persist_change(core, {kAccessControlObject, *entry});
  }
}

}  // namespace

Code replace_values(Lwm2mCoreContext& core, const Request& request, const Path& path) {
  if (path.level() == Level::kObject) {
    return CORE_REFUSAL(kBadRequest, "Cannot replace a whole object using PUT\n");
  }
  return Write(core, path, Origin::kServer, Mode::kReplace).run(request);
}

Code update_values(Lwm2mCoreContext& core, const Request& request, const Path& path,
                   Origin origin) {
  return Write(core, path, origin, Mode::kUpdate).run(request);
}

Code bootstrap_values(Lwm2mCoreContext& core, const Request& request, const Path& path) {
  return Write(core, path, Origin::kBootstrap, Mode::kBootstrap).run(request);
}

Response create_from_values(Lwm2mCoreContext& core, const Request& request, const Path& object,
                            const Requester& requester) {
  Write write(core, object, requester.origin, Mode::kCreate);
  if (const Code code = write.run(request); !succeeded(code)) return {code};

  Response response{Code::kCreated};
  for (const Path instance : write.instances()) {
    if (requester.origin == Origin::kServer) {
      grant_to_creator(core, instance, requester.short_server_id);
    }
    response.payload.set_text(path_text(instance));
  }
  schedule_link_updates(core);
  return response;
}

}  // namespace lwm2m
