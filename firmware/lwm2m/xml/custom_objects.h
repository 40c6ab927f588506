// What an agent loads at its start beside its own objects: the objects that customer programs
// describe in XML files, the custom value stores, and the presets of vendor resources. The hooks
// below are what the client asks its agent for these.
#pragma once

#include "lwm2m/client/client.h"
#include "lwm2m/common/agent.h"

namespace lwm2m::xml {

// The folder of the descriptions that every agent loads.
inline constexpr const char* kClientXmlFolder = "XML";

// After the client has started and defined its own objects. `unloaded` holds the value files that
// the client could not load before those objects existed; they are loaded here, once the objects
// that programs describe are defined too. False when something failed to load; the agent goes on
// with what did.
bool load_custom_configuration(Lwm2mClient& client, AgentId agent,
                               const Vector<FilePath>& unloaded = {});
// Before the client is freed.
void unload_custom_configuration(Lwm2mClient& client, AgentId agent);

// ---- The client's hooks, for the agent's own set of the store.

bool custom_value_known(AgentId agent, const Path& path);
bool custom_value(AgentId agent, const Path& path, Value& out);
void create_custom_instance(Lwm2mClient* client, const Path& instance);
bool is_custom_object(Lwm2mClient* client, int32_t object);

}  // namespace lwm2m::xml
