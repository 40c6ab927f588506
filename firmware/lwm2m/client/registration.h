// Keeps the device registered with each of its servers: one state machine per Server instance.
#pragma once

#include "lwm2m/client/server_object.h"

namespace lwm2m {

// What a request of the client was for. It travels as the request's tag, so that the reply finds
// its server by id, however late it comes and whatever has been deleted meanwhile.
struct Errand {
  enum class Kind : uint16_t { kBootstrap, kRegister, kUpdate, kDeregister };
  Kind kind;
  uint16_t short_server_id;

  constexpr uint32_t tag() const { return static_cast<uint32_t>(kind) << 16 | short_server_id; }
  static constexpr Errand of(uint32_t tag) {
    return {static_cast<Kind>(tag >> 16), static_cast<uint16_t>(tag)};
  }
};

// A server URI with a path and a query.
using RequestUri = util::FixedText<511>;

void Lwm2mCore_RegisterAll(Lwm2mCoreContext& core);
// Sends the requests at once.
void Lwm2mCore_DeregisterAllServers(Lwm2mCoreContext& core);
// The server has executed Disable.
void suspend(Lwm2mCoreContext& core, Lwm2mServerEntry& server);

// No effect without a registration, since the next Register says everything.
void schedule_update(Lwm2mServerEntry& server, UpdateContent content);
void schedule_link_updates(Lwm2mCoreContext& core);
void announce_object_set_change(Lwm2mCoreContext& core);

void run_registration_pass(Lwm2mCoreContext& core, int64_t now);
void handle_registration_reply(Lwm2mCoreContext& core, Errand errand, const Reply& reply);

OverallState overall_registration_state(const Lwm2mCoreContext& core);

// The agent has stopped running, and there has been time to deregister.
bool is_winding_down(const Lwm2mCoreContext& core);

// How long after a Register or an Update the next Update is sent.
int64_t update_interval_ms(uint32_t lifetime);

}  // namespace lwm2m
