// The LWM2M agents' own files, which the modem side's file service does not reach: their
// configurations hold the keys of their servers, and their value files name the servers that
// they register with. The modem reaches an agent through the LWM2M channel of the service only.
#pragma once

#include <optional>
#include <string_view>

#include "platform/efs.h"
#include "util/text.h"

namespace services {

using ResolvedPath = util::FixedText<platform::efs::kMaxPath>;

// The place that a path of the modem names, its links followed; nothing where the file system
// cannot tell.
std::optional<ResolvedPath> resolve_path(std::string_view path);

// For a path as resolve_path() gives it: under "lwm2m/", an agent's folder or the common custom
// store, or one of the agents' files in the root. Names are compared without regard to case, so
// that the rule holds on a file system that folds it.
bool is_agent_file(std::string_view resolved);

// Whether the modem side may open, measure or delete what the path names. A file with a second
// name may be an agent's under that one, so it is closed too.
bool modem_may_reach(std::string_view path);

}  // namespace services
