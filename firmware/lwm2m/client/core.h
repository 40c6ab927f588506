// The state of one client, and the operations on its objects that the rest of the core builds on.
#pragma once

#include "lwm2m/client/acl_object.h"
#include "lwm2m/client/bootstrap.h"
#include "lwm2m/client/client.h"
#include "lwm2m/client/definition.h"
#include "lwm2m/client/object_store.h"
#include "lwm2m/client/observers.h"
#include "lwm2m/client/security_object.h"
#include "lwm2m/client/server_object.h"
#include "lwm2m/client/tree.h"
#include "lwm2m/client/value_files.h"

namespace lwm2m {

struct Lwm2mCoreContext {
  Lwm2mClient& client;
  Agent& agent;
  Transport& transport;
  Settings& settings;
  util::FixedText<127> endpoint_name;

  Registry registry;
  Tree object_tree;
  ObjectStore object_store;

  Vector<Lwm2mSecurityEntry> security;
  Vector<Lwm2mServerEntry> servers;
  Vector<Lwm2mAclEntry> acl;

  Vector<Lwm2mObservation> observations;
  Vector<Lwm2mAttributes> attributes;

  Bootstrap bootstrap;
  ValueFiles files;
};

// On whose behalf something is done.
enum class Origin { kLocal, kServer, kBootstrap };

// These take the path of a resource instance. The read asks the agent's custom store first.
Code Lwm2mCore_ReadValue(Lwm2mCoreContext& core, const Path& path, Value& out);
// The write asks the resource's check first, so that a refused value never reaches the handler.
Code Lwm2mCore_WriteValue(Lwm2mCoreContext& core, const Path& path, ValueView value);
// Whether the write would be taken, asked of the resource's check alone. Acts on nothing.
Code Lwm2mCore_CheckValue(Lwm2mCoreContext& core, const Path& path, ValueView value);

// All that a server may read at and below `path`.
Code read_content(Lwm2mCoreContext& core, const Path& path, Tree& content);
inline Accept accept_of(const Request& request) {
  return request.format_given ? Accept::kNamed : Accept::kOpen;
}
// The same in a content format: the answer to a Read, 4.06 when the format that the request named
// cannot hold it.
Response read_response(Lwm2mCoreContext& core, const Path& path, ContentType type, Accept accept);
Response content_response(Lwm2mCoreContext& core, const Path& path, const Tree& content,
                          ContentType type, Accept accept);

Code execute_resource(Lwm2mCoreContext& core, const Path& path, util::Bytes arguments);

Result define_object(Lwm2mCoreContext& core, const ObjectSpec& spec, void* context);
// With its mandatory resources.
Code create_instance(Lwm2mCoreContext& core, const Path& path);
Code create_resource(Lwm2mCoreContext& core, const Path& path);
// Creates an instance or a resource unless it exists.
bool ensure_exists(Lwm2mCoreContext& core, const Path& path);

// Anything from the root down to a resource instance, as far as the origin may.
Code delete_path(Lwm2mCoreContext& core, Origin origin, const Path& path);

// One resource of an instance that the core fills in itself.
struct InitialValue {
  int32_t resource;
  ValueView value;
  int32_t resource_instance = 0;
};
// Creates the instance if need be, and writes all that it can. False if anything failed.
bool fill_instance(Lwm2mCoreContext& core, const Path& instance,
                   std::initializer_list<InitialValue> values);

// Serves resources from the memory that their definitions name.
Code storage_handler(const Call& call, Operation operation, ValueView in, Value& out);

}  // namespace lwm2m
