// The boot loader: it starts the firmware that flash holds, or takes a flash programmer.
#pragma once

#include "simulator/options.h"

namespace simulator {

// Runs the options' firmware, unless empty, in place of the image in flash, and the modem's DIAG
// server beside it. Without a whole image, or when asked to, it waits in download mode.
[[noreturn]] void boot(const Options& options);

}  // namespace simulator
