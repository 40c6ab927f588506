// The LWM2M agents' own files, which the modem side's file service does not reach: their
// configurations hold the keys of their servers, and their value files name the servers that
// they register with. The modem reaches an agent through the LWM2M channel of the service only.
#pragma once

#include <string_view>

namespace services {

// For a normal path (kvax::fs::normal_path): under "lwm2m/", an agent's folder or the common custom
// store, or one of the agents' files in the root. Names are compared without regard to case, so
// that the rule holds on a file system that folds it.
bool is_agent_file(std::string_view normal);

// Whether the modem side may open, measure or delete what the path names. A path through a link,
// or to a file with a second name, may name an agent's file under another name, so it is closed
// too.
bool modem_may_reach(std::string_view path);

}  // namespace services
