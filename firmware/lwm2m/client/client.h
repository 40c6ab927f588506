// The LWM2M client, as its agent and the objects see it. It has no task, timer or lock: it moves
// only inside Lwm2mClient_RunOnce(), and every call belongs on the agent's task unless it says so.
//
//   Allocate -> setters -> RestoreFromFiles -> Start -> LoadBootstrapInfo or BeginBootstrap
//            -> define objects -> RunOnce every 500 ms -> Stop -> Free
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kvax/os/vector.h"
#include "lwm2m/client/object.h"
#include "lwm2m/common/agent.h"
#include "lwm2m/common/transport.h"
#include "util/text.h"

namespace lwm2m {

using kvax::Vector;

struct Lwm2mCoreContext;

enum class Result : int32_t {
  kSuccess = 0,
  kBadArgument = 1,  // Or an array that is too short.
  kPathAbsent = 2,
  kFailed = 3,
  kTooLong = 4,
  kOutOfMemory = 4,
  kObjectNotDefined = 7,
  kAlreadyDefined = 8,  // The same definition once more; another one is kInvalidDefinition.
  kAlreadyRunning = 9,
  kCreateFailed = 17,
  kDeleteFailed = 18,
  kInvalidDefinition = 19,
  kMissingArgument = 31,
  kNotReady = 32,
  kNotStarted = 33,
  kInvalidTraceLevel = 34,
};

using Uri = util::FixedText<255>;
using FilePath = util::FixedText<112>;

// ---- Life

// The agent and the transport must outlive the client. Null when memory is short.
Lwm2mClient* Lwm2mClient_Allocate(Agent& agent, Transport& transport);

// Needs the endpoint name, the listen address and the factory bootstrap URI (which may be empty).
// Opens the transport and defines the Security, Server and Access Control objects.
Result Lwm2mClient_Start(Lwm2mClient& client, uint16_t short_server_id_base);

// One step of bootstrap, registration and notification, then one of the transport.
// False before the start.
bool Lwm2mClient_RunOnce(Lwm2mClient& client);

// Deregisters. Once the agent's action is no longer kRunning, a step empties the client and calls
// Agent::on_destroyed().
void Lwm2mClient_Stop(Lwm2mClient& client);

// Stops the transport too. Allowed at any time outside a call into the client.
void Lwm2mClient_Free(Lwm2mClient* client);

Agent& Lwm2mClient_GetAppData(Lwm2mClient& client);
Transport& Lwm2mClient_GetBinding(Lwm2mClient& client);
Lwm2mCoreContext& Lwm2mClient_GetCore(Lwm2mClient& client);

// ---- Set-up

// For all clients: -1 is silent, 0 shows errors and warnings, 1 adds information, 2 and 3 the rest.
Result Lwm2mClient_SetTraceLevel(int level);
// A format that the client cannot write selects the fallback content type of the settings.
void Lwm2mClient_SetDefaultContentType(Lwm2mClient& client, ContentType type);
// Such as "lwm2m/VLQ/"; at most 12 characters.
Result Lwm2mClient_SetWorkingPath(Lwm2mClient& client, std::string_view path);

// These four are refused once the client has started.
Result Lwm2mClient_SetEndpointClientName(Lwm2mClient& client, std::string_view name);
Result Lwm2mClient_SetListenAddress(Lwm2mClient& client, std::string_view address, uint16_t port);
Result Lwm2mClient_SetFactoryBootstrapUri(Lwm2mClient& client, std::string_view uri);
Result Lwm2mClient_SetBootstrapServerInstance(Lwm2mClient& client, uint16_t instance);

// With this flag the start creates a Security instance for the factory's bootstrap server.
void Lwm2mClient_SetFactoryBootstrapFlag(Lwm2mClient& client, bool flag);
bool Lwm2mClient_GetFactoryBootstrapFlag(const Lwm2mClient& client);

// ---- Bootstrap and registration

// The device-management server to use when the value files name none.
struct BootstrapInformation {
  uint16_t server_id = 0;
  Uri server_uri;
  int32_t security_mode = 0;
  util::FixedText<kMaxPskIdentityLength> psk_identity;
  util::FixedText<128> psk_key;  // Bytes, not hexadecimal text.
  uint32_t lifetime = 0;
  int32_t default_min_period = 1;
  int32_t default_max_period = 60;
  uint32_t disable_timeout = 86400;
  bool notification_storing = true;
  util::FixedText<9> binding;
};

// What the value files say before the client starts.
struct RestoredState {
  enum class Outcome {
    kNoBootstrapNeeded = 0,
    kBootstrapNeeded = 1,
    kSeveralBootstrapServers = -3,
    kNoWorkingDirectory = -5,
  };
  Outcome outcome = Outcome::kNoBootstrapNeeded;
  Uri server_uri;      // Empty when the files give none.
  bool found = false;  // The URI is that of a bootstrap server.
  bool from_status_file = false;
  std::optional<util::FixedText<96>> saved_key;  // Of BST/0_1, as hexadecimal text.
};

RestoredState Lwm2mClient_RestoreFromFiles(Lwm2mClient& client);

// Loads the saved instances or, without any, makes a server of `info`. Files of objects that are
// not defined yet are added to `unloaded`, for Lwm2mClient_RestoreObjectValues() later.
Result Lwm2mClient_LoadBootstrapInfo(Lwm2mClient& client, const BootstrapInformation& info,
                                     Vector<FilePath>* unloaded = nullptr);

// From now until Bootstrap-Finish, written instances are collected for the bootstrap directory.
void Lwm2mClient_BeginBootstrap(Lwm2mClient& client);
// These two write the Security instance of the factory's bootstrap server.
Result Lwm2mClient_SetSecurityPsk(Lwm2mClient& client, std::string_view identity, util::Bytes key);
Result Lwm2mClient_SetSecurityServerUri(Lwm2mClient& client, std::string_view uri);

// Taken and not kept: each request carries the keys of its own server's Security instance, so the
// transport needs no keys of its own.
Result Lwm2mClient_SetDtlsPsk(Lwm2mClient& client, util::Bytes identity, util::Bytes key);
Result Lwm2mClient_SetDtlsCertificate(Lwm2mClient& client, util::Bytes certificate);

void Lwm2mClient_Register(Lwm2mClient& client);
void Lwm2mClient_Deregister(Lwm2mClient& client);

enum class OverallState : uint8_t {
  kNotBootstrapped = 0,
  kBootstrapFailed = 1,
  kNotRegistered = 2,
  kRegistering = 3,
  kRegistered = 4,
  kRegisterFailed = 5,
  kNoServer = 255,
};
OverallState Lwm2mClient_GetRegistrationState(const Lwm2mClient& client);

// True when the DTLS alerts or the bootstrap attempts that the settings allow are used up.
bool Lwm2mClient_ClientRunOutState(Lwm2mClient& client);
void Lwm2mClient_ResetDtlsAlerts(Lwm2mClient& client);
bool Lwm2mClient_RebindSockets(Lwm2mClient& client, uint8_t cid);

// ---- Definitions (after the start)

// An object with all its resources, of which the executable ones must be single and of type kNone.
// Nothing of `spec` needs to outlive the call.
Result Lwm2mClient_DefineObject(Lwm2mClient& client, const ObjectSpec& spec,
                                void* context = nullptr);
// One more resource for a defined object.
Result Lwm2mClient_DefineResource(Lwm2mClient& client, int32_t object, const ResourceSpec& spec);

// The same piece by piece. A declared object agrees to every creation and deletion until it is
// given a handler.
Result Lwm2mClient_DeclareObject(Lwm2mClient& client, int32_t object, const char* name,
                                 Multiplicity instances);
Result Lwm2mClient_SetObjectHandler(Lwm2mClient& client, int32_t object, GenericHandler handler,
                                    void* context = nullptr);
Result Lwm2mClient_DeclareResource(Lwm2mClient& client, const Path& resource, const char* name,
                                   ResourceType type, Multiplicity instances,
                                   Operations operations);
Result Lwm2mClient_SetResourceHandler(Lwm2mClient& client, const Path& resource,
                                      GenericHandler handler);
// The check that the client asks before each write of the resource (see object.h).
Result Lwm2mClient_SetResourceCheck(Lwm2mClient& client, const Path& resource, CheckHandler check);

// Serves a resource from the caller's memory, which has room for its most instances: elements
// that lie `stride` bytes apart, or an array of pointers to them.
Result Lwm2mClient_SetResourceStorageStrided(Lwm2mClient& client, const Path& resource, void* base,
                                             size_t element_size, size_t stride);
Result Lwm2mClient_SetResourceStorageArray(Lwm2mClient& client, const Path& resource,
                                           void* const* elements, size_t element_size);

// kInvalid, or false, for a resource that is not defined. The instance of the path is ignored.
ResourceType Lwm2mClient_GetResourceType(const Lwm2mClient& client, const Path& resource);
bool Lwm2mClient_IsResourceTypeReadable(const Lwm2mClient& client, const Path& resource);
bool Lwm2mClient_IsResourceTypeWritable(const Lwm2mClient& client, const Path& resource);
bool Lwm2mClient_IsResourceTypeExecutable(const Lwm2mClient& client, const Path& resource);

// ---- What exists

Result Lwm2mClient_AddObjectInstance(Lwm2mClient& client, const Path& instance);
Result Lwm2mClient_AddResource(Lwm2mClient& client, const Path& resource);
Result Lwm2mClient_DeleteObjectInstance(Lwm2mClient& client, const Path& instance);
Result Lwm2mClient_DeleteResource(Lwm2mClient& client, const Path& resource);

// kSuccess or kPathAbsent.
Result Lwm2mClient_CheckPath(const Lwm2mClient& client, const Path& path);
// The front of `ids` that was filled; nothing without any instance, or when they do not all fit.
std::optional<std::span<int32_t>> Lwm2mClient_GetObjectInstanceIds(const Lwm2mClient& client,
                                                                   int32_t object,
                                                                   std::span<int32_t> ids);
size_t Lwm2mClient_GetResourceInstanceCount(const Lwm2mClient& client, const Path& resource);

// ---- Values. No access rights or operations are checked, and nothing is saved. A path without a
// resource instance means instance 0. An undefined resource gives kNotFound; any other failure is
// the handler's own code.

Code Lwm2mClient_Read(Lwm2mClient& client, const Path& path, Value& out);
// The same for a caller that needs only the value: nothing on any failure.
std::optional<Value> Lwm2mClient_ReadValue(Lwm2mClient& client, const Path& path);
Code Lwm2mClient_Write(Lwm2mClient& client, const Path& path, ValueView value);
Code Lwm2mClient_Execute(Lwm2mClient& client, const Path& resource, util::Bytes arguments = {});
Code Lwm2mClient_WriteServerValue(Lwm2mClient& client, int32_t instance, int32_t resource,
                                  int32_t value);
Code Lwm2mClient_updateVZWRegistrationField(Lwm2mClient& client, int32_t instance, bool registered);

// Gives a server rights on an object instance (server 0 stands for all that are not named). The
// first server to be given any becomes the owner. The Access Control instance, or nothing.
std::optional<int32_t> Lwm2mACL_SetRight(Lwm2mCoreContext& core, const Path& instance,
                                         Operations rights, uint16_t short_server_id);

// The resources of a Server instance that have been written since the last call.
struct WrittenResources {
  std::array<int32_t, 10> ids = {};
  size_t count = 0;
};
WrittenResources Lwm2mServer_TakeWrittenResources(Lwm2mCoreContext& core, int32_t instance);

// ---- Observation. The observed values are read again, and notified if they have changed.

void Lwm2mClient_NotifyChanged(Lwm2mClient& client, const Path& path);
// Only if exactly this path is observed.
Result Lwm2mClient_NotifyChangedIfExists(Lwm2mClient& client, const Path& path);
// Every observation, except those of dynamic objects.
void Lwm2mClient_NotifyAllChanged(Lwm2mClient& client);
// May be called on any task: it only leaves a note, and each client reads at its next step.
Result Lwm2mClient_NotifyChangedAllClients(std::span<Lwm2mClient* const> clients, const Path& path);

// ---- Value files

// The best directory that exists under the working path.
enum class WorkingDirectory : uint8_t { kDefaults, kBootstrap, kCurrent, kNone };

WorkingDirectory Lwm2mClient_GetWorkingDirectoryState(const Lwm2mClient& client);
// Also makes `working_path` the client's.
WorkingDirectory Lwm2mClient_SelectWorkingDirectory(Lwm2mClient& client,
                                                    std::string_view working_path);

void Lwm2mClient_WriteToFileEnable(Lwm2mClient& client, bool enabled);
bool Lwm2mClient_IsWriteToFileEnabled(const Lwm2mClient& client);

// Saves an instance after the agent has written to it, if persistence is on: the three calls below.
bool Lwm2mClient_PersistChange(Lwm2mClient& client, const Path& instance);
bool Lwm2mClient_CopyToUltimateDirectory(Lwm2mClient& client, WorkingDirectory target);
bool Lwm2mClient_StoreValue(Lwm2mClient& client, const Path& instance);
bool Lwm2mClient_ObjectListAdd(Lwm2mClient& client, const Path& instance);

// Loads one instance file, named like "3_0" or "cp_3_0".
Result Lwm2mClient_RestoreObjectValues(Lwm2mClient& client, const char* file);

// Rewrites the status file from a server URI, "XXXXX" and the bootstrap flag as one digit.
enum class StatusUpdate : uint8_t { kDone = 0, kNoDirectory = 254, kFailed = 255 };
StatusUpdate Lwm2mClient_SetSecurityResourceValue(Lwm2mClient& client, std::string_view text);

}  // namespace lwm2m
