// Runs code inside the module without booting the firmware: for tests, benchmarks and fuzzers.
#pragma once

#include <functional>

#include "platform/kernel.h"

namespace support {

// Below the firmware's tasks, so that what a test sets off has run as far as it can by the time the
// call returns.
inline constexpr platform::Priority kTestPriority = 240;

// Runs `body` as a kvax task and returns when it has. The first call makes OsHeap and starts the
// modem, in a temporary folder unless the board has one; tasks live on from call to call.
// Traces are off until someone enables them.
void run_in_module(const std::function<void()>& body);

}  // namespace support
