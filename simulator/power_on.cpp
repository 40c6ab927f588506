/*
 * Brings up one simulated module and serves the supervisor's control lines from a thread beside
 * it. The modem starts first, the boot commands then run in order, and the boot loader comes last.
 * If the scheduler returns, the power-on ends as a halt.
 */
#include "simulator/power_on.h"

#include "platform/linux/board.h"
#include "platform/linux/control.h"
#include "platform/linux/log.h"
#include "platform/linux/scheduling.h"
#include "simulator/boot_loader.h"
#include "simulator/modem/modem.h"

namespace simulator {
namespace {

namespace host = platform::host;

void serve_control(LineStream& supervisor) {
  for (;;) {
    host::wait_for_fd(supervisor.fd(), POLLIN);
    // When the supervisor's stream can no longer be read, the module ends as if its power were
    // cut.
    if (!supervisor.receive()) host::end_power_on(host::PowerEvent::kCut);
    while (const auto line = supervisor.next_line()) supervisor.send(host::control(*line).line());
  }
}

}  // namespace

void run_power_on(const Options& options, std::span<const std::string> boot_commands,
                  LineStream& supervisor) {
  const auto power_on = [&] {
    host::log("power on");
    host::set_clock_speed(options.speed);
    modem::start();
    for (const std::string& command : boot_commands) {
      host::log("%s: %s", command.c_str(), host::control(command).line().c_str());
    }
    host::spawn("control", host::kDriverPriority, [&] { serve_control(supervisor); });
    boot(options);
  };
  host::run(power_on, host::kCallbackPriority);
  host::end_power_on(host::PowerEvent::kHalt);
}

}  // namespace simulator
