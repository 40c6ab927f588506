/*
 * Holds the module's folder and two fault countdowns, and ends the process when the power-on is
 * over. The control commands arm the countdowns and steer the clock; a handler returns nullopt for
 * arguments it cannot use. power_fails_now() and allocation_fails_now() count down as they answer,
 * so call them once per operation or allocation.
 */
#include "platform/linux/board.h"

#include <unistd.h>

#include <cstdio>

#include "platform/linux/control.h"
#include "platform/linux/scheduling.h"

namespace platform::host {
namespace {

std::filesystem::path module_folder;
unsigned operations_until_cut;
// Calls left up to and including the one that fails; 0 means none is due.
unsigned allocations_until_failure;
unsigned allocations_to_fail;

const ControlCommand kPowerCut("fault power-cut", "N", [](Arguments& in) -> std::optional<Reply> {
  const auto operation = in.number();
  if (!operation) return std::nullopt;
  cut_power_at(*operation);
  return Reply{};
});

const ControlCommand kAllocation("fault allocation", "N [COUNT]",
                                 [](Arguments& in) -> std::optional<Reply> {
                                   const auto allocation = in.number();
                                   const auto count = in.empty() ? 1 : in.number();
                                   if (!allocation || !count) return std::nullopt;
                                   fail_allocation_at(*allocation, *count);
                                   return Reply{};
                                 });

// "yes" while an allocation that was asked to fail has not yet been tried.
const ControlCommand kAllocationPending("fault allocation-pending", "",
                                        [](Arguments& in) -> std::optional<Reply> {
                                          if (!in.empty()) return std::nullopt;
                                          return Reply{.text = allocation_failure_pending() ? "yes"
                                                                                            : "no"};
                                        });

const ControlCommand kClock("clock", "", [](Arguments& in) -> std::optional<Reply> {
  if (!in.empty()) return std::nullopt;
  return Reply{.text = std::to_string(uptime_ms())};
});

const ControlCommand kSpeed("clock speed", "N", [](Arguments& in) -> std::optional<Reply> {
  const auto speed = in.number();
  // Simulated time is refused here; "clock advance" enters it only for the length of its sleep.
  if (!speed || *speed == kSimulatedTime) return std::nullopt;
  set_clock_speed(*speed);
  return Reply{};
});

const ControlCommand kAdvance("clock advance", "MS", [](Arguments& in) -> std::optional<Reply> {
  const auto duration = in.number();
  if (!duration) return std::nullopt;
  // Remembered so that the clock resumes at its earlier speed after the jump.
  const unsigned speed = clock_speed();
  set_clock_speed(kSimulatedTime);
  sleep_us(*duration * kMicrosPerMs);
  set_clock_speed(speed);
  return Reply{};
});

}  // namespace

void set_folder(const std::filesystem::path& folder) {
  // Made absolute now, so a later change of working directory does not move it.
  module_folder = std::filesystem::absolute(folder);
}

const std::filesystem::path& folder() { return module_folder; }

void end_power_on(PowerEvent event) {
  // _exit() does not flush stdio, so buffered output would be lost without this.
  std::fflush(stdout);
  _exit(static_cast<int>(event));
}

void cut_power_at(unsigned operation) { operations_until_cut = operation; }

// True once, on the N-th call; testing for 0 first keeps an unarmed counter from wrapping.
bool power_fails_now() { return operations_until_cut != 0 && --operations_until_cut == 0; }

void fail_allocation_at(unsigned allocation, unsigned count) {
  allocations_until_failure = allocation;
  allocations_to_fail = count;
}

bool allocation_fails_now() {
  if (!allocation_failure_pending() || --allocations_until_failure != 0) return false;
  // Re-arms for the very next allocation, so failures are consecutive: with N = 3 and COUNT = 2,
  // the third and fourth fail and the fifth succeeds.
  if (--allocations_to_fail != 0) allocations_until_failure = 1;
  return true;
}

bool allocation_failure_pending() {
  return allocations_until_failure != 0 && allocations_to_fail != 0;
}

}  // namespace platform::host
