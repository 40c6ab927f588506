// The start-up sequencer.
#pragma once

#include <optional>
#include <span>

#include "platform/linux/board.h"
#include "platform/system.h"

namespace platform::host {

// Starts the firmware, waits for a request to go down, and ends this power-on.
[[noreturn]] void run_startup(std::span<const StartupEntry> entries);

// What the system monitor was asked for. Where no sequencer runs, as in unit tests, that is all
// that comes of a request.
std::optional<PowerEvent> requested_shutdown();

}  // namespace platform::host
