// What the virtual board offers to drivers, to the simulator and to tests. Firmware never sees it.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform::host {

// The module's folder, which holds all that outlives a power cut. Set once, before anything runs.
void set_folder(const std::filesystem::path& folder);
const std::filesystem::path& folder();

// Each power-on is one process, and its exit status tells the supervisor what to do next.
// kDownload restarts into the boot ROM's download mode.
enum class PowerEvent { kRestart = 64, kOff, kCut, kHalt, kDownload };
[[noreturn]] void end_power_on(PowerEvent event);

// Makes the n-th change to flash or to a file from now (1 is the next) the last; 0 disarms.
void cut_power_at(unsigned operation);

// Storage drivers ask this before each change. On true they do part of it, or none, and then call
// end_power_on(PowerEvent::kCut).
bool power_fails_now();

// Makes `count` allocations from byte pools fail, starting with the n-th from now; 0 disarms.
void fail_allocation_at(unsigned allocation, unsigned count = 1);
bool allocation_fails_now();
// Whether the failure asked for is still to come.
bool allocation_failure_pending();

}  // namespace platform::host
