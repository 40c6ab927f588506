// The program from its command line to its exit code.
#pragma once

#include <span>
#include <string>

#include "installer/host/host.h"

namespace wzk {

// `command_line` is the program's name, a command word, and that command's arguments and options.
int run_program(Host& host, std::span<const std::string> command_line);

}  // namespace wzk
