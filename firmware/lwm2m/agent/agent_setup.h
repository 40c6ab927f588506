// The set-up of an agent: its file and identifier, then its client's identity, credentials and
// first account, before the objects are defined and the loop runs.
#pragma once

#include "lwm2m/agent/config.h"
#include "lwm2m/client/client.h"

namespace lwm2m::agent {

// Loads the file and claims the agent identifier; null when the agent may not run.
Lwm2mClientConfig* load_and_activate(const char* config_path);

// `unloaded` receives the value files of objects that are defined only after the set-up.
bool set_up(Lwm2mClient& client, Lwm2mClientConfig& config, Vector<FilePath>& unloaded);

}  // namespace lwm2m::agent
