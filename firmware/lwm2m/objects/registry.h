// The objects that an agent's client serves beside Security, Server and Access Control.
//
// Each row of the table in registry.cpp installs one object, or one family of them, for the
// operator profiles that have it. The agent installs every row once its client has started; what
// an object keeps for its handlers stays in InstalledObjects for as long as the client lives.
//
//   constexpr ObjectRow kObjects[] = {
//       {"Device", install_device_object},
//       {"Varlo AT Command", install_at_command_object},
//   };
#pragma once

#include <cstdint>
#include <span>

#include "kvax/os/heap.h"
#include "kvax/os/vector.h"
#include "lwm2m/agent/config.h"
#include "lwm2m/client/client.h"

namespace lwm2m::objects {

using agent::Lwm2mClientConfig;

// What an installed object keeps for its handlers: the context they are given.
class ObjectState {
 public:
  virtual ~ObjectState() = default;
};

// Owns the states of a client's objects. Free it after the client, whose handlers use them.
class InstalledObjects {
 public:
  // False when memory is short; the state is then freed.
  [[nodiscard]] bool keep(kvax::UniquePtr<ObjectState> state);
  void clear() { states_.clear(); }
  size_t size() const { return states_.size(); }

 private:
  kvax::Vector<kvax::UniquePtr<ObjectState>> states_;
};

struct ObjectSetup {
  Lwm2mClient& client;
  // Outlives the client: it is the agent's own record.
  const Lwm2mClientConfig& config;
};

enum class Install : uint8_t { kInstalled, kNotForProfile, kFailed };
using ObjectInstaller = Install (*)(const ObjectSetup& setup, InstalledObjects& installed);

struct ObjectRow {
  const char* name;
  ObjectInstaller install;
};

// Every row in turn. One that fails is logged and the others still go in. The number installed.
size_t install_objects(const ObjectSetup& setup, InstalledObjects& installed);

// Makes the state, defines the object with it as the handlers' context, creates the instances and
// then the optional resources of each. A state that could not be made or kept defines nothing.
template <typename State, typename... Args>
State* install_state(InstalledObjects& installed, Args&&... args) {
  kvax::UniquePtr<State> state = kvax::try_make_unique<State>(std::forward<Args>(args)...);
  State* raw = state.get();
  if (!raw || !installed.keep(std::move(state))) return nullptr;
  return raw;
}

struct InstanceLayout {
  std::span<const int32_t> instances;
  std::span<const int32_t> optional_resources;
};

Install define_object(const ObjectSetup& setup, const ObjectSpec& spec, ObjectState* state,
                      const InstanceLayout& layout);

}  // namespace lwm2m::objects
