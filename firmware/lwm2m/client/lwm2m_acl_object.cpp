#include "lwm2m/client/fields.h"
#include "lwm2m/client/registration.h"

namespace lwm2m {
namespace {

using Entry = Lwm2mAclEntry;
using Handlers = EntryHandlers<Entry, &Lwm2mCoreContext::acl>;

enum Resource : int32_t { kObjectId = 0, kObjectInstanceId = 1, kRights = 2, kOwner = 3 };

constexpr size_t kMaxInstances = 100;
constexpr uint16_t kMaxRights = 100;
constexpr int32_t kAnyServer = 0;
constexpr int32_t kPortfolioObject = 16;

Entry::Right* right_of(Entry& entry, int32_t server) {
  return entry.rights.find_if([&](const Entry::Right& right) { return right.server == server; });
}

bool governs(const Entry& entry, const Path& instance) {
  return entry.object_id == instance.object && entry.object_instance_id == instance.instance;
}

Code read_rights(Entry& entry, const Call& call, Value& out) {
  const Entry::Right* right = right_of(entry, call.path.resource_instance);
  return right ? out.set_integer(right->operations) : Code::kNotFound;
}

Code write_rights(Entry& entry, const Call& call, ValueView value) {
  Entry::Right written{call.path.resource_instance};
  if (!succeeded(write_field(written.operations, value))) return Code::kBadRequest;
  CORE_DEBUG("ACL write: /%d/%d/%d/%d=%d.", IDS4(call.path), written.operations);
  if (Entry::Right* right = right_of(entry, written.server)) {
    CORE_DEBUG("ACL Right instance already exists on list (instanceID %d)", call.path.instance);
    *right = written;
    return Code::kChanged;
  }
  return entry.rights.push_back(written) ? Code::kChanged : Code::kInternalError;
}

// Only memory can fail after this.
Code check_rights(const Call&, ValueView value) {
  decltype(Entry::Right::operations) operations = 0;
  return succeeded(write_field(operations, value)) ? Code::kOk : Code::kBadRequest;
}

Code create(const Call& call) {
  Lwm2mCoreContext& core = core_of(call);
  if (core.acl.size() >= kMaxInstances) {
    return CORE_REFUSAL(kMethodNotAllowed,
                        "Failed to add acl info. MAX INSTANCES reached. InstanceID %d.",
                        call.path.instance);
  }
  if (!core.acl.push_back(Entry{call.path.instance})) {
    return CORE_REFUSAL(kInternalError, "Failed to allocate memory for acl object. InstanceID %d.",
                        call.path.instance);
  }
  schedule_link_updates(core);
  return Code::kCreated;
}

Code Lwm2mACL_ObjectDeleteHandler(const Call& call) { return erase_entry(core_of(call).acl, call); }

Code remove_rights(const Call& call) {
  Entry* entry = Handlers::find(call);
  if (!entry || call.path.resource != kRights) return Code::kMethodNotAllowed;
  const int32_t server = call.path.resource_instance;
  entry->rights.erase_if(
      [&](const Entry::Right& right) { return server == kNoId || right.server == server; });
  return Code::kDeleted;
}

// clang-format off
constexpr ResourceSpec kResources[] = {
    {kObjectId, "ObjectID", ResourceType::kInteger, kMandatory, kRead,
     Handlers::field<&Entry::object_id>()},
    {kObjectInstanceId, "ObjectInstanceID", ResourceType::kInteger, kMandatory, kRead,
     Handlers::field<&Entry::object_instance_id>()},
    {kRights, "ACL", ResourceType::kInteger, {0, kMaxRights}, kReadWrite,
     Handlers::custom<read_rights, write_rights, check_rights>()},
    {kOwner, "AccessControlOwner", ResourceType::kInteger, kMandatory, kReadWrite,
     Handlers::field<&Entry::owner>()},
};
// clang-format on

constexpr ObjectSpec kObject = {kAccessControlObject,
                                "LWM2MAccessControl",
                                {0, kUnlimited},
                                kResources,
                                {create, Lwm2mACL_ObjectDeleteHandler, remove_rights}};

bool create_entry(Lwm2mCoreContext& core, const Path& entry, const Path& governed, int32_t owner) {
  if (fill_instance(core, entry,
                    {{kObjectId, ValueView::of(governed.object)},
                     {kObjectInstanceId, ValueView::of(governed.instance)},
                     {kOwner, ValueView::of(owner)}})) {
    return true;
  }
  delete_path(core, Origin::kLocal, entry);
  return false;
}

bool grant_carrier_rights(Lwm2mCoreContext& core) {
  constexpr Path kManagementServer = {kServerObject, 1};
  if (!create_entry(core, {kAccessControlObject, 0}, kManagementServer, kCarrierManagementServer)) {
    return false;
  }
  for (const uint16_t server :
       {kCarrierManagementServer, kCarrierDiagnosticsServer, kCarrierRepositoryServer}) {
    if (!Lwm2mACL_SetRight(core, kManagementServer, kInstanceRights, server)) return false;
  }
  return true;
}

bool is_exempt(const Lwm2mCoreContext& core, Operations operation, int32_t object) {
  const Settings& settings = core.settings;
  if (!settings.acl_active && !settings.acl_test_active) return true;
  if (core.servers.size() == 1) return true;
  if (object == kAccessControlObject) return operation != kWrite && operation != kDeleteRight;
  return settings.acl_test_active && object != kPortfolioObject;
}

bool owns_entry(Lwm2mCoreContext& core, int32_t server, Operations operation, int32_t instance) {
  const Entry* entry = Handlers::find({core.client, {kAccessControlObject, instance}});
  if (!entry) {
    CORE_WARNING("Operation %d on ACLOBject. No info detected.", operation);
  } else if (entry->owner != server) {
    CORE_WARNING("Operation %d on ACLOBject. SSID %d is not the owner [%d].", operation, server,
                 entry->owner);
  }
  return entry && entry->owner == server;
}

bool grants(Entry& entry, int32_t server, Operations operation) {
  if (entry.owner == server) return true;
  const Entry::Right* right = right_of(entry, server);
  if (!right) right = right_of(entry, kAnyServer);
  if (!right) {
    CORE_WARNING("Operation %d on Object %d. No ACL info found.", operation, entry.object_id);
  }
  return right && (right->operations & operation) != 0;
}

}  // namespace

bool define_acl_object(Lwm2mCoreContext& core) {
  return define_object(core, kObject, nullptr) == Result::kSuccess;
}

bool grant_initial_rights(Lwm2mCoreContext& core, uint16_t short_server_id_base) {
  const Settings& settings = core.settings;
  for (int32_t instance = 0; settings.acl_test_active && instance < 2; ++instance) {
    if (!Lwm2mACL_SetRight(core, {kPortfolioObject, instance}, kInstanceRights,
                           short_server_id_base + instance)) {
      return false;
    }
  }
  return settings.profile == Profile::kAtt || settings.operator_directory_mode ||
         grant_carrier_rights(core);
}

std::optional<int32_t> Lwm2mACL_SetRight(Lwm2mCoreContext& core, const Path& instance,
                                         Operations rights, uint16_t short_server_id) {
  const Entry* existing =
      core.acl.find_if([&](const Entry& entry) { return governs(entry, instance); });
  const Path entry = {
      kAccessControlObject,
      existing ? existing->instance : core.object_tree.free_id({kAccessControlObject}, 1)};
  if (!existing && !create_entry(core, entry, instance, short_server_id)) return std::nullopt;
  const int32_t bits = rights;
  if (!fill_instance(core, entry, {{kRights, ValueView::of(bits), short_server_id}})) {
    return std::nullopt;
  }
  return entry.instance;
}

bool is_allowed(Lwm2mCoreContext& core, uint16_t short_server_id, Operations operation,
                const Path& path) {
  if (is_exempt(core, operation, path.object)) return true;
  if (path.object == kAccessControlObject) {
    return owns_entry(core, short_server_id, operation, path.instance);
  }
  const Path governed = {path.object, operation == kCreateRight ? kMaxId : path.instance};
  return std::any_of(core.acl.begin(), core.acl.end(), [&](Entry& entry) {
    return governs(entry, governed) && grants(entry, short_server_id, operation);
  });
}

void revoke_rights(Lwm2mCoreContext& core, const Path& path) {
  for (const Path instance : core.object_tree.children({kAccessControlObject})) {
    const Entry* entry = Handlers::find({core.client, instance});
    if (!entry || entry->object_instance_id == kMaxId) continue;
    const Path governed = {entry->object_id, entry->object_instance_id};
    if (path.covers(governed) && !core.object_tree.contains(governed)) {
      delete_path(core, Origin::kLocal, instance);
    }
  }
}

}  // namespace lwm2m
