// How an object is described to the client: a constant table of resources with short handlers.
//
//   Code read_level(const Call& call, Value& out) {
//     return out.set_integer(call.context_as<Tank>().level);
//   }
//   constexpr ResourceSpec kTankResources[] = {
//       {0, "Level", ResourceType::kInteger, kMandatory, kRead, {.read = read_level}},
//       {1, "Label", ResourceType::kString, kOptional, kReadWrite, kObjectStoreHandlers},
//       {2, "Drain", ResourceType::kNone, kMandatory, kExecute, {.execute = drain}},
//   };
//   constexpr ObjectSpec kTankObject = {30001, "Tank", {0, 4}, kTankResources};
//
//   Lwm2mClient_DefineObject(client, kTankObject, &tank);
//   Lwm2mClient_AddObjectInstance(client, {30001, 0});  // Creates the mandatory resources too.
//   Lwm2mClient_AddResource(client, {30001, 0, 1});
//
// The client keeps track of what exists, checks rights, operations and instance limits, tells
// observers and saves values. A handler may call back into the client, but may not define anything.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "lwm2m/common/protocol.h"
#include "lwm2m/common/value.h"

namespace lwm2m {

class Lwm2mClient;

enum class ResourceType : uint8_t {
  kInvalid,
  kNone,  // Executable.
  kString,
  kInteger,
  kFloat,
  kBoolean,
  kOpaque,
  kTime,
  kObjectLink,
};

const char* resource_type_name(ResourceType type);

// A set of the bits below: what servers may do with a resource, or the rights of one server.
using Operations = uint8_t;
inline constexpr Operations kNoOperation = 0;
inline constexpr Operations kRead = 1;
inline constexpr Operations kWrite = 2;
inline constexpr Operations kReadWrite = kRead | kWrite;
inline constexpr Operations kExecute = 4;
inline constexpr Operations kDeleteRight = 8;
inline constexpr Operations kCreateRight = 16;
inline constexpr Operations kInstanceRights = kReadWrite | kExecute | kDeleteRight;

// How many instances an object or a resource has.
struct Multiplicity {
  uint16_t min;
  uint16_t max;

  constexpr bool operator==(const Multiplicity&) const = default;
  constexpr bool is_mandatory() const { return min > 0; }
  constexpr bool is_multiple() const { return max > 1; }
};

inline constexpr uint16_t kUnlimited = 65535;
inline constexpr Multiplicity kOptional = {0, 1};
inline constexpr Multiplicity kMandatory = {1, 1};

// What a handler is called for. In a read or a write the path gives all four levels.
struct Call {
  Lwm2mClient& client;
  Path path;
  void* context;  // As given when the object was defined.

  template <typename T>
  T& context_as() const {
    return *static_cast<T*>(context);
  }
};

// Answers kContent, which is also what the setters of Value give when they succeed.
using ReadHandler = Code (*)(const Call& call, Value& out);
// Answers kChanged, or kOk for a value that was taken but changed nothing.
using WriteHandler = Code (*)(const Call& call, ValueView value);
// Answers kOk when the write handler would take the value, else the code that it would refuse it
// with. It acts on nothing: a write of several values asks it of every one before writing any,
// and in a Create that is before the instance exists.
using CheckHandler = Code (*)(const Call& call, ValueView value);
// Answers kOk.
using ExecuteHandler = Code (*)(const Call& call, util::Bytes arguments);
// Answers kCreated or kDeleted.
using LifeHandler = Code (*)(const Call& call);

enum class Operation : uint8_t {
  kCreateInstance,   // kCreated
  kDeleteInstance,   // kDeleted; the path may name the whole object
  kReadValue,        // kContent, with `out` set
  kWriteValue,       // kChanged or kOk, for the value `in`
  kExecuteResource,  // kOk, for the arguments `in`
  kCreateResource,   // kCreated
  kDeleteResource,   // kDeleted; the path may name one resource instance
};

// One handler for everything, which suits objects that are described at run time.
using GenericHandler = Code (*)(const Call& call, Operation operation, ValueView in, Value& out);

// A specific handler wins over the generic one. A resource without any handler cannot be created.
struct ResourceHandlers {
  ReadHandler read = nullptr;
  WriteHandler write = nullptr;
  // Without it every value is taken as far as the client can tell; with it a write is done only
  // when it answers kOk. It stands before the write handler and the generic one alike.
  CheckHandler check = nullptr;
  ExecuteHandler execute = nullptr;
  // Without this a mandatory resource starts with the instances 0 to max - 1. With it, and for an
  // optional resource, a resource instance exists once it has been written.
  LifeHandler create = nullptr;
  GenericHandler generic = nullptr;
};

// Keeps a resource's values in the client's object store, for resources that only hold a value.
Code object_store_handler(const Call& call, Operation operation, ValueView in, Value& out);
inline constexpr ResourceHandlers kObjectStoreHandlers = {.generic = object_store_handler};

// A specific handler wins over the generic one. Without either the client agrees on its own,
// except to the deletion of a whole object.
struct ObjectHandlers {
  LifeHandler create_instance = nullptr;
  LifeHandler delete_instance = nullptr;  // Always for one instance.
  LifeHandler delete_resource = nullptr;  // For a resource or one of its instances.
  GenericHandler generic = nullptr;
};

struct ResourceSpec {
  int32_t id;
  const char* name;
  ResourceType type;
  Multiplicity instances;
  Operations operations;
  ResourceHandlers handlers = {};
};

struct ObjectSpec {
  int32_t id;
  const char* name;
  Multiplicity instances;
  std::span<const ResourceSpec> resources = {};
  ObjectHandlers handlers = {};
};

}  // namespace lwm2m
