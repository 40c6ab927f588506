// One power-on, which is the life of one child of the supervisor.
#pragma once

#include <span>
#include <string>

#include "simulator/line_stream.h"
#include "simulator/options.h"

namespace simulator {

// `boot_commands` are control commands to run before the boot loader.
[[noreturn]] void run_power_on(const Options& options, std::span<const std::string> boot_commands,
                               LineStream& supervisor);

}  // namespace simulator
