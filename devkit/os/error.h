// System error codes. They appear in logs, so both back ends use the Win32 numbers.
#pragma once

#include <cstdint>

namespace devkit::os {

constexpr uint32_t kErrorNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorDeviceGone = 31;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorTimedOut = 121;
constexpr uint32_t kErrorIoIncomplete = 996;
constexpr uint32_t kErrorIoPending = 997;

// The per-thread code through which a loaded library reports a failure (errno on POSIX).
uint32_t last_error();
void set_last_error(uint32_t code);

}  // namespace devkit::os
