// Lines of the board's own in trace.log, between those of the firmware.
#pragma once

namespace platform::host {

[[gnu::format(printf, 1, 2)]] void log(const char* format, ...);

}  // namespace platform::host
