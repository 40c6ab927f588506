// For unit tests that run inside the module: rk_test(NAME MAIN module_test_main ...).
//
// Every TEST has a process and a module folder of its own, and runs as a kvax task of priority
// kTestPriority, on simulated time, with OsHeap made, all traces on and the modem up. A test that
// talks to another process first calls platform::host::set_clock_speed(1).
#pragma once

#include <gmock/gmock.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/board.h"
#include "platform/linux/scheduling.h"
#include "support/module.h"

namespace support {

// Runs a command of the control socket and gives its reply's text. An error fails the test.
std::string control(std::string_view line);

// All of trace.log, and how often a text occurs in it.
std::string trace();
size_t trace_count(std::string_view text);
inline bool traced(std::string_view text) { return trace_count(text) != 0; }

// Lets the other tasks run until the condition holds; false when the clock has moved on by
// `limit_ms` first.
bool eventually(const std::function<bool()>& condition, uint64_t limit_ms = 60'000);

// Runs `work` in a copy of this process, whose power is cut at its n-th change to flash or files
// (0: never). What it stored remains, and nothing else: the caller goes on as after a restart.
// Gives the event that ended it, or nothing when `work` returned. Its failures fail the test.
std::optional<platform::host::PowerEvent> run_until_power_cut(unsigned operation,
                                                              const std::function<void()>& work);

}  // namespace support
