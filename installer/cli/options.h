// The options that may follow any command word.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "installer/module/session.h"

namespace wzk {

using Arguments = std::vector<std::string>;

// The service programming code is no option, since other users can see a command line.
constexpr char kSpcVariable[] = "WZK_SPC";

// Applies the options among the words behind the command word, and leaves the other words, which
// are the command's own, in `arguments`. 0, or -1 after a bad option.
int parseOptions(std::span<const std::string> words, Settings& settings, Arguments& arguments);

// Takes the code from the environment, if it is there. 0, or -1 when it is not six digits.
int read_service_programming_code(Host& host, Settings& settings);

void print_options();

}  // namespace wzk
