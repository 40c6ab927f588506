// Lines of the board's own in trace.log, between those of the firmware.
#pragma once

#include <cstddef>

namespace platform::host {

[[gnu::format(printf, 1, 2)]] void log(const char* format, ...);

// trace.log keeps the newest lines and trace.log.1 those before them, the two together at most
// about this many bytes. Set it before the first line, or the default holds.
inline constexpr size_t kDefaultTraceLimit = size_t{32} << 20;
void set_trace_limit(size_t bytes);

}  // namespace platform::host
