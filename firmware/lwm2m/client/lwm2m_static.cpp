// The client interface: the client record, its life, and the checks in front of the core.
#include "kvax/os/heap.h"
#include "lwm2m/client/core.h"
#include "lwm2m/client/registration.h"
#include "lwm2m/client/requests.h"
#include "lwm2m/client/serdes.h"
#include "lwm2m/common/clock.h"

namespace lwm2m {

class Lwm2mClient final : public TransportListener {
 public:
  // kRunning from the first step on; kDestroyed once a stop has emptied the core.
  enum class Phase { kAllocated, kStarted, kRunning, kDestroyed };

  Lwm2mClient(Agent& agent, Transport& transport) : core{*this, agent, transport, agent.settings} {}

  Response handle_request(const Request& request) override {
    return handle_server_request(core, request);
  }

  void handle_reply(const Reply& reply) override {
    const Errand errand = Errand::of(reply.tag);
    if (errand.kind == Errand::Kind::kBootstrap) {
      handle_bootstrap_reply(core, reply.code);
    } else {
      handle_registration_reply(core, errand, reply);
    }
  }

  bool handle_reset(const Address& peer, uint16_t message_id) override {
    return reset_observation(core, peer, message_id);
  }

  std::optional<KnownPeer> find_peer(const Address& sender) override {
    return find_known_peer(core, sender);
  }

  std::optional<Address> server_address(int32_t server_instance) override {
    const Lwm2mServerEntry* server = core.servers.find_if(
        [&](const Lwm2mServerEntry& entry) { return entry.instance == server_instance; });
    Lwm2mSecurityEntry* account = server ? find_security(core, server->short_server_id) : nullptr;
    if (!account || !Lwm2mCore_IsNetworkAddressRevolved(core, *account)) return std::nullopt;
    return account->address;
  }

  bool has_started() const { return phase != Phase::kAllocated; }
  bool is_active() const { return phase == Phase::kStarted || phase == Phase::kRunning; }

  Lwm2mCoreContext core;
  Phase phase = Phase::kAllocated;
  bool stopping = false;
  std::optional<Uri> factory_bootstrap_uri;
  uint16_t bootstrap_server_instance = 0;
  std::optional<util::FixedText<49>> listen_address;
  uint16_t listen_port = 0;
};

namespace {

using Phase = Lwm2mClient::Phase;

// By trace level, from -1 on.
constexpr int kTraceThresholds[] = {0, 3, 4, 6, 7};

Result result_of(bool success, Result failure) { return success ? Result::kSuccess : failure; }

Path item_of(const Path& path) { return path.level() == Level::kResource ? path.child(0) : path; }

Path bootstrap_account(const Lwm2mClient& client) {
  return {kSecurityObject, client.bootstrap_server_instance};
}

bool resource_allows(const Lwm2mClient& client, const Path& path, Operations operation) {
  const Lwm2mResourceDefinition* resource = client.core.registry.resource(path);
  return resource && resource->allows(operation);
}

bool define_own_objects(Lwm2mClient& client, uint16_t short_server_id_base) {
  Lwm2mCoreContext& core = client.core;
  return define_security_object(core) &&
         (!core.bootstrap.factory_account ||
          create_factory_account(core, client.bootstrap_server_instance,
                                 *client.factory_bootstrap_uri)) &&
         define_server_object(core) && define_acl_object(core) &&
         grant_initial_rights(core, short_server_id_base);
}

void empty_core(Lwm2mCoreContext& core) {
  core.observations = {};
  core.attributes = {};
  core.servers = {};
  core.security = {};
  core.acl = {};
  core.object_tree.clear();
  core.object_store.clear();
  core.registry = {};
}

void destroy_if_due(Lwm2mClient& client) {
  if (!client.stopping || !client.is_active() || !is_winding_down(client.core)) return;
  empty_core(client.core);
  client.phase = Phase::kDestroyed;
  client.core.agent.on_destroyed();
}

void step_core(Lwm2mCoreContext& core) {
  const int64_t now = lwm2m_rtc_time_ms();
  if (core.agent.current_action() >= Action::kStopping || core.agent.is_deregistering()) {
    return run_registration_pass(core, now);
  }
  if (!core.agent.is_enabled()) {
    CORE_DEBUG("Not Enabled!");
    return;
  }
  if (core.bootstrap.state == BootstrapState::CheckExisting ||
      core.bootstrap.state == BootstrapState::Bootstrapped) {
    run_registration_pass(core, now);
  }
  run_bootstrap_step(core, now);
  run_notification_pass(core, now);
}

Result set_resource_handler(Lwm2mClient& client, const Path& path, GenericHandler handler,
                            const ResourceStorage& storage) {
  Lwm2mResourceDefinition* resource = client.core.registry.resource(path);
  if (!resource) {
    CORE_ERROR("%s", client.core.registry.object(path.object) ? "resourceDefinition is NULL\n"
                                                              : "objFormat is NULL\n");
    return Result::kInvalidDefinition;
  }
  resource->handlers.generic = handler;
  resource->storage = storage;
  return Result::kSuccess;
}

Result delete_locally(Lwm2mClient& client, const Path& path) {
  return result_of(succeeded(delete_path(client.core, Origin::kLocal, path)),
                   Result::kDeleteFailed);
}

}  // namespace

// ---- Life

Lwm2mClient* Lwm2mClient_Allocate(Agent& agent, Transport& transport) {
  return kvax::try_make_unique<Lwm2mClient>(agent, transport).release();
}

Result Lwm2mClient_Start(Lwm2mClient& client, uint16_t short_server_id_base) {
  Lwm2mCoreContext& core = client.core;
  if (client.has_started()) return Result::kAlreadyRunning;
  if (!client.listen_address || !client.factory_bootstrap_uri || core.endpoint_name.empty()) {
    return Result::kNotReady;
  }
  if (!CoapBinding_Start(core.transport, *client.listen_address, client.listen_port, client)) {
    return Result::kFailed;
  }
  if (!define_own_objects(client, short_server_id_base)) {
    empty_core(core);
    coap_Destroy(core.transport);
    return Result::kFailed;
  }
  client.phase = Phase::kStarted;
  CORE_INFO("LWM2M client %s started", core.endpoint_name.c_str());
  return Result::kSuccess;
}

bool Lwm2mClient_RunOnce(Lwm2mClient& client) {
  if (!client.is_active()) return false;
  client.phase = Phase::kRunning;
  step_core(client.core);
  CoapBinding_Process(client.core.transport);
  if (std::exchange(client.core.bootstrap.restart_due, false)) client.core.agent.restart_module();
  destroy_if_due(client);
  return true;
}

void Lwm2mClient_Stop(Lwm2mClient& client) {
  client.stopping = true;
  Lwm2mClient_Deregister(client);
  destroy_if_due(client);
}

void Lwm2mClient_Free(Lwm2mClient* client) {
  const kvax::UniquePtr<Lwm2mClient> owned(client);
  if (client && client->has_started()) coap_Destroy(client->core.transport);
}

Agent& Lwm2mClient_GetAppData(Lwm2mClient& client) { return client.core.agent; }
Transport& Lwm2mClient_GetBinding(Lwm2mClient& client) { return client.core.transport; }
Lwm2mCoreContext& Lwm2mClient_GetCore(Lwm2mClient& client) { return client.core; }

// ---- Set-up

Result Lwm2mClient_SetTraceLevel(int level) {
  if (level < -1 || level + 1 >= std::ssize(kTraceThresholds)) {
    CORE_ERROR("Invalid trace level %d: the level stays as it was", level);
    return Result::kInvalidTraceLevel;
  }
  core_trace_threshold = kTraceThresholds[level + 1];
  return Result::kSuccess;
}

void Lwm2mClient_SetDefaultContentType(Lwm2mClient& client, ContentType type) {
  Settings& settings = client.core.settings;
  if (!is_supported(type)) {
    CORE_ERROR("Invalid default content type\n");
    type = settings.fallback_content_type;
  }
  settings.default_content_type = type;
  CORE_DEBUG("Set default content type to %d \n", number(type));
}

Result Lwm2mClient_SetWorkingPath(Lwm2mClient& client, std::string_view path) {
  auto& working_path = client.core.files.working_path;
  if (path.size() > working_path.capacity()) return Result::kTooLong;
  working_path.assign(path);
  return Result::kSuccess;
}

Result Lwm2mClient_SetEndpointClientName(Lwm2mClient& client, std::string_view name) {
  if (client.has_started()) return Result::kAlreadyRunning;
  if (name.size() > client.core.endpoint_name.capacity()) return Result::kTooLong;
  client.core.endpoint_name.assign(name);
  return Result::kSuccess;
}

Result Lwm2mClient_SetListenAddress(Lwm2mClient& client, std::string_view address, uint16_t port) {
  if (client.has_started()) return Result::kAlreadyRunning;
  if (address.size() > decltype(client.listen_address)::value_type::capacity()) {
    return Result::kTooLong;
  }
  client.listen_address.emplace(address);
  client.listen_port = port;
  return Result::kSuccess;
}

Result Lwm2mClient_SetFactoryBootstrapUri(Lwm2mClient& client, std::string_view uri) {
  if (client.has_started()) return Result::kAlreadyRunning;
  if (uri.size() > Uri::capacity()) return Result::kTooLong;
  client.factory_bootstrap_uri.emplace(uri);
  return Result::kSuccess;
}

Result Lwm2mClient_SetBootstrapServerInstance(Lwm2mClient& client, uint16_t instance) {
  if (client.has_started()) return Result::kAlreadyRunning;
  client.bootstrap_server_instance = instance;
  return Result::kSuccess;
}

void Lwm2mClient_SetFactoryBootstrapFlag(Lwm2mClient& client, bool flag) {
  client.core.bootstrap.factory_account = flag;
}

bool Lwm2mClient_GetFactoryBootstrapFlag(const Lwm2mClient& client) {
  return client.core.bootstrap.factory_account;
}

// ---- Bootstrap and registration

RestoredState Lwm2mClient_RestoreFromFiles(Lwm2mClient& client) {
  return read_restored_state(client.core);
}

Result Lwm2mClient_LoadBootstrapInfo(Lwm2mClient& client, const BootstrapInformation& info,
                                     Vector<FilePath>* unloaded) {
  if (client.phase != Phase::kStarted) return Result::kAlreadyRunning;
  if (info.server_id == kBootstrapServerId || info.server_id == kMaxId) {
    return Result::kMissingArgument;
  }
  return result_of(BootstrapInformation_Apply(client.core, info, unloaded), Result::kFailed);
}

void Lwm2mClient_BeginBootstrap(Lwm2mClient& client) {
  client.core.files.bootstrapped = {};
  client.core.files.bootstrapping = true;
}

Result Lwm2mClient_SetSecurityPsk(Lwm2mClient& client, std::string_view identity, util::Bytes key) {
  if (!client.is_active()) return Result::kBadArgument;
  const Path account = bootstrap_account(client);
  return result_of(
      succeeded(Lwm2mClient_Write(client, account.child(security::kIdentity), identity)) &&
          set_secret_key(client.core, account.instance, key),
      Result::kFailed);
}

Result Lwm2mClient_SetSecurityServerUri(Lwm2mClient& client, std::string_view uri) {
  const Path resource = bootstrap_account(client).child(security::kServerUri);
  return result_of(succeeded(Lwm2mClient_Write(client, resource, uri)), Result::kBadArgument);
}

Result Lwm2mClient_SetDtlsPsk(Lwm2mClient&, util::Bytes, util::Bytes) { return Result::kSuccess; }

Result Lwm2mClient_SetDtlsCertificate(Lwm2mClient&, util::Bytes) { return Result::kSuccess; }

void Lwm2mClient_Register(Lwm2mClient& client) {
  CORE_INFO("Lwm2mClient_Register");
  abandon_bootstrap(client.core);
  client.core.bootstrap.state = BootstrapState::NotBootstrapped;
  client.core.bootstrap.asked.reset();
  Lwm2mCore_RegisterAll(client.core);
}

void Lwm2mClient_Deregister(Lwm2mClient& client) {
  CORE_INFO("Lwm2mClient_Deregister");
  abandon_bootstrap(client.core);
  Lwm2mCore_DeregisterAllServers(client.core);
  client.core.bootstrap.state = BootstrapState::BootstrapAborted;
  client.core.bootstrap.asked.reset();
}

OverallState Lwm2mClient_GetRegistrationState(const Lwm2mClient& client) {
  switch (client.core.bootstrap.state) {
    case BootstrapState::Bootstrapped:
      return overall_registration_state(client.core);
    case BootstrapState::BootstrapFailed:
      return OverallState::kBootstrapFailed;
    default:
      return OverallState::kNotBootstrapped;
  }
}

bool Lwm2mClient_ClientRunOutState(Lwm2mClient& client) {
  const Lwm2mCoreContext& core = client.core;
  const Settings& settings = core.settings;
  const uint32_t alerts = client.has_started() ? CoapBinding_HighestAlertCount(core.transport) : 0;
  const uint32_t attempts = std::max(core.bootstrap.bootstraps, core.bootstrap.failures);
  const bool too_many_alerts = settings.dtls_max_alerts != 0 && alerts >= settings.dtls_max_alerts;
  if (!too_many_alerts && attempts <= settings.boot_max_attempts) return false;
  CORE_ERROR(
      "***** Lwm2mClient_ClientRunOutState DTLS alerts %u/%u - bootstrap attempts %u/%u *****",
      alerts, settings.dtls_max_alerts, attempts, settings.boot_max_attempts);
  return true;
}

void Lwm2mClient_ResetDtlsAlerts(Lwm2mClient& client) {
  if (client.has_started()) CoapBinding_ResetAlertCounts(client.core.transport);
}

bool Lwm2mClient_RebindSockets(Lwm2mClient& client, uint8_t cid) {
  return client.has_started() && CoapBinding_SetCid(client.core.transport, cid);
}

// ---- Definitions

Result Lwm2mClient_DefineObject(Lwm2mClient& client, const ObjectSpec& spec, void* context) {
  return client.is_active() ? define_object(client.core, spec, context) : Result::kNotStarted;
}

Result Lwm2mClient_DefineResource(Lwm2mClient& client, int32_t object, const ResourceSpec& spec) {
  if (!client.is_active()) return Result::kNotStarted;
  return client.core.registry.define_resource(object, spec);
}

// Any refusal of the registry, a repeated declaration too, is one failure to this caller.
Result Lwm2mClient_DeclareObject(Lwm2mClient& client, int32_t object, const char* name,
                                 Multiplicity instances) {
  const bool repeated = name && instances.max >= instances.min && client.is_active() &&
                        client.core.registry.object(object);
  const Result result =
      Lwm2mClient_DefineObject(client, {object, name, instances, {}, {.generic = storage_handler}});
  return repeated ? Result::kFailed : result;
}

Result Lwm2mClient_SetObjectHandler(Lwm2mClient& client, int32_t object, GenericHandler handler,
                                    void* context) {
  if (!handler) return Result::kInvalidDefinition;
  Lwm2mObjectDefinition* definition = client.core.registry.object(object);
  if (!definition) {
    CORE_ERROR("objectDefinition is NULL\n");
    return Result::kObjectNotDefined;
  }
  definition->handlers.generic = handler;
  definition->context = context;
  return Result::kSuccess;
}

Result Lwm2mClient_DeclareResource(Lwm2mClient& client, const Path& resource, const char* name,
                                   ResourceType type, Multiplicity instances,
                                   Operations operations) {
  return Lwm2mClient_DefineResource(client, resource.object,
                                    {resource.resource, name, type, instances, operations});
}

Result Lwm2mClient_SetResourceHandler(Lwm2mClient& client, const Path& resource,
                                      GenericHandler handler) {
  return handler ? set_resource_handler(client, resource, handler, {}) : Result::kInvalidDefinition;
}

Result Lwm2mClient_SetResourceCheck(Lwm2mClient& client, const Path& resource, CheckHandler check) {
  Lwm2mResourceDefinition* definition = client.core.registry.resource(resource);
  if (!definition || !check) return Result::kInvalidDefinition;
  definition->handlers.check = check;
  return Result::kSuccess;
}

Result Lwm2mClient_SetResourceStorageStrided(Lwm2mClient& client, const Path& resource, void* base,
                                             size_t element_size, size_t stride) {
  if (!base) return Result::kMissingArgument;
  return set_resource_handler(client, resource, storage_handler,
                              {.base = base, .element_size = element_size, .stride = stride});
}

Result Lwm2mClient_SetResourceStorageArray(Lwm2mClient& client, const Path& resource,
                                           void* const* elements, size_t element_size) {
  if (!elements) return Result::kMissingArgument;
  return set_resource_handler(client, resource, storage_handler,
                              {.elements = elements, .element_size = element_size});
}

ResourceType Lwm2mClient_GetResourceType(const Lwm2mClient& client, const Path& resource) {
  const Lwm2mResourceDefinition* definition = client.core.registry.resource(resource);
  return definition ? definition->type : ResourceType::kInvalid;
}

bool Lwm2mClient_IsResourceTypeReadable(const Lwm2mClient& client, const Path& resource) {
  return resource_allows(client, resource, kRead);
}

bool Lwm2mClient_IsResourceTypeWritable(const Lwm2mClient& client, const Path& resource) {
  return resource_allows(client, resource, kWrite);
}

bool Lwm2mClient_IsResourceTypeExecutable(const Lwm2mClient& client, const Path& resource) {
  return resource_allows(client, resource, kExecute);
}

// ---- What exists

Result Lwm2mClient_AddObjectInstance(Lwm2mClient& client, const Path& instance) {
  return result_of(succeeded(create_instance(client.core, instance)), Result::kCreateFailed);
}

Result Lwm2mClient_AddResource(Lwm2mClient& client, const Path& resource) {
  return result_of(succeeded(create_resource(client.core, resource.up_to(Level::kResource))),
                   Result::kCreateFailed);
}

Result Lwm2mClient_DeleteObjectInstance(Lwm2mClient& client, const Path& instance) {
  return delete_locally(client, instance.up_to(Level::kInstance));
}

Result Lwm2mClient_DeleteResource(Lwm2mClient& client, const Path& resource) {
  return resource.level() < Level::kResource ? Result::kDeleteFailed
                                             : delete_locally(client, resource);
}

Result Lwm2mClient_CheckPath(const Lwm2mClient& client, const Path& path) {
  return result_of(client.core.object_tree.contains(path), Result::kPathAbsent);
}

std::optional<std::span<int32_t>> Lwm2mClient_GetObjectInstanceIds(const Lwm2mClient& client,
                                                                   int32_t object,
                                                                   std::span<int32_t> ids) {
  size_t count = 0;
  for (const Path instance : client.core.object_tree.children({object})) {
    if (count == ids.size()) return std::nullopt;
    ids[count++] = instance.id();
  }
  if (count == 0) return std::nullopt;
  return ids.first(count);
}

size_t Lwm2mClient_GetResourceInstanceCount(const Lwm2mClient& client, const Path& resource) {
  return client.core.object_tree.child_count(resource.up_to(Level::kResource));
}

// ---- Values

Code Lwm2mClient_Read(Lwm2mClient& client, const Path& path, Value& out) {
  return Lwm2mCore_ReadValue(client.core, item_of(path), out);
}

std::optional<Value> Lwm2mClient_ReadValue(Lwm2mClient& client, const Path& path) {
  Value value;
  if (!succeeded(Lwm2mClient_Read(client, path, value))) return std::nullopt;
  return value;
}

Code Lwm2mClient_Write(Lwm2mClient& client, const Path& path, ValueView value) {
  return Lwm2mCore_WriteValue(client.core, item_of(path), value);
}

Code Lwm2mClient_Execute(Lwm2mClient& client, const Path& resource, util::Bytes arguments) {
  return execute_resource(client.core, resource.up_to(Level::kResource), arguments);
}

Code Lwm2mClient_WriteServerValue(Lwm2mClient& client, int32_t instance, int32_t resource,
                                  int32_t value) {
  return Lwm2mClient_Write(client, {kServerObject, instance, resource}, ValueView::of(value));
}

Code Lwm2mClient_updateVZWRegistrationField(Lwm2mClient& client, int32_t instance,
                                            bool registered) {
  CORE_DEBUG("Lwm2mClient_updateVZWRegistrationField /1/%d/30000-0 to %d", instance, registered);
  return Lwm2mClient_Write(client,
                           {kServerObject, instance, server::kCarrier, server::kIsRegistered},
                           ValueView::of(registered));
}

// ---- Observation

void Lwm2mClient_NotifyChanged(Lwm2mClient& client, const Path& path) {
  Lwm2m_MarkObserversChanged(client.core, path);
}

Result Lwm2mClient_NotifyChangedIfExists(Lwm2mClient& client, const Path& path) {
  if (path.object < 0) return Result::kMissingArgument;
  const Path resource = path.up_to(Level::kResource);
  if (client.core.observations.find_if([&](const auto& one) { return one.path == resource; })) {
    Lwm2m_MarkObserversChanged(client.core, resource);
  }
  return Result::kSuccess;
}

void Lwm2mClient_NotifyAllChanged(Lwm2mClient& client) { mark_all_observers_changed(client.core); }

Result Lwm2mClient_NotifyChangedAllClients(std::span<Lwm2mClient* const> clients,
                                           const Path& path) {
  if (clients.empty()) {
    CORE_ERROR("Invalid inner parameters");
    return Result::kFailed;
  }
  for (Lwm2mClient* client : clients) {
    if (client) touch_observers(client->core, path);
  }
  return Result::kSuccess;
}

// ---- Value files

WorkingDirectory Lwm2mClient_GetWorkingDirectoryState(const Lwm2mClient& client) {
  return working_directory(client.core);
}

WorkingDirectory Lwm2mClient_SelectWorkingDirectory(Lwm2mClient& client,
                                                    std::string_view working_path) {
  const bool taken = Lwm2mClient_SetWorkingPath(client, working_path) == Result::kSuccess;
  return taken ? working_directory(client.core) : WorkingDirectory::kNone;
}

void Lwm2mClient_WriteToFileEnable(Lwm2mClient& client, bool enabled) {
  Lwm2mCore_WriteToFileEnable(client.core, enabled);
}

bool Lwm2mClient_IsWriteToFileEnabled(const Lwm2mClient& client) {
  return client.core.files.persistence;
}

bool Lwm2mClient_PersistChange(Lwm2mClient& client, const Path& instance) {
  return client.core.files.persistence &&
         save_to_current(client.core, instance.up_to(Level::kInstance));
}

bool Lwm2mClient_CopyToUltimateDirectory(Lwm2mClient& client, WorkingDirectory target) {
  return Lwm2mCore_fileCopyToUltimateDirectory(client.core, target);
}

bool Lwm2mClient_StoreValue(Lwm2mClient& client, const Path& instance) {
  return Lwm2mCore_storeObjResourceChange(client.core, instance.up_to(Level::kInstance));
}

bool Lwm2mClient_ObjectListAdd(Lwm2mClient& client, const Path& instance) {
  return add_to_object_list(client.core, instance.up_to(Level::kInstance));
}

Result Lwm2mClient_RestoreObjectValues(Lwm2mClient& client, const char* file) {
  return result_of(file && load_instance_file(client.core, file), Result::kFailed);
}

StatusUpdate Lwm2mClient_SetSecurityResourceValue(Lwm2mClient& client, std::string_view text) {
  return update_status_file(client.core, text);
}

}  // namespace lwm2m
