// The modem's way to the LWM2M agent: text commands, and reads and writes of one special file.
#pragma once

#include <optional>
#include <string_view>

#include "util/bytes.h"

namespace services::lwm2m {

inline constexpr std::string_view kCommandFile = "/sys/lwm2m/lwcommand";

// "AGENT,OBJECT,INSTANCE,RESOURCE,RESOURCE_INSTANCE". Both are false for any other text.
// The first names what the next read_value() reads.
bool select_resource(std::string_view path);
bool execute_resource(std::string_view path);

// "AGENT,MODE,TEXT", of which only the agent must be there.
bool configure(std::string_view arguments);

// The five numbers, a comma and the value.
bool write_value(std::string_view request);

// A type byte, for opaque values a 64-bit length, and the value. Gives the size, which is 0 when
// the agent has nothing to say; nothing when the read failed or does not fit.
std::optional<size_t> read_value(util::MutableBytes out);

}  // namespace services::lwm2m
