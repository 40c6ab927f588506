// Object 33206, Varlo AT Command: the maker's server writes a command line, executes Run, and
// reads the response lines and the status. The line goes to the AT interpreter through an
// internal AT instance, as from a host, and may be answered with more than one Response fills.
#pragma once

#include <optional>
#include <string_view>

#include "lwm2m/objects/registry.h"

namespace lwm2m::objects {

inline constexpr int32_t kAtCommandObject = 33206;
inline constexpr size_t kAtResponseMax = 512;
inline constexpr size_t kAtResponses = 10;

Install install_at_command_object(const ObjectSetup& setup, InstalledObjects& installed);

// The command line as it is kept, without the line ends it may close with; nothing for one that
// would run more than one command.
std::optional<std::string_view> single_command(std::string_view line);

}  // namespace lwm2m::objects
