// rk520, the virtual module.

#include <fcntl.h>
#include <sys/file.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <stdexcept>

#include "platform/linux/board.h"
#include "platform/linux/file_modes.h"
#include "platform/linux/log.h"
#include "platform/linux/unique_fd.h"
#include "simulator/factory.h"
#include "simulator/factory_record.h"
#include "simulator/supervisor.h"

namespace {

namespace fs = std::filesystem;
using platform::host::UniqueFd;

constexpr unsigned kHighestSpeed = 100000;
constexpr unsigned kLargestTraceMib = 1U << 20;

constexpr const char* kFolderHelp = R"(In DIR:
  ports/tty0 tty1 usb0 usb1 diag   the serial ports, as links to ptys
  efs/                             the application file system
  flash/NAME.bin                   partition "0:NAME"
  trace.log, trace.log.1           one line per trace, the newest in trace.log
  control                          Unix socket, one command per line; try "help"
Whatever DIR lacks is created as the factory would. SIGTERM ends the module.)";

// The folder is this module's for as long as the descriptor is open.
UniqueFd claim(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  UniqueFd lock(
      open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, platform::host::kFileMode));
  if (!lock) {
    if (!error) error.assign(errno, std::generic_category());
    throw std::system_error(error, "cannot use the folder " + folder.string());
  }
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    throw std::runtime_error("the folder " + folder.string() + " is in use by another module");
  }
  return lock;
}

}  // namespace

int main(int argc, char** argv) {
  simulator::Options options;
  CLI::App command_line("The virtual RK520 module.", "rk520");
  command_line.add_option("--dir", options.folder, "The folder that holds the module")
      ->type_name("DIR")
      ->required();
  command_line.add_option("--speed", options.speed, "Run the clock N times faster than real time")
      ->check(CLI::Range(1U, kHighestSpeed))
      ->option_text("N");
  command_line.add_option("--firmware", options.firmware, "Run this apps.so, not the one in flash")
      ->check(CLI::ExistingFile)
      ->option_text("FILE");
  command_line
      .add_option("--trace-mib", options.trace_mib,
                  "Keep the last N MiB of traces, in trace.log and trace.log.1")
      ->check(CLI::Range(1U, kLargestTraceMib))
      ->option_text("N");
  command_line.add_flag("!--off", options.powered, "Wait for the control command \"power on\"");
  command_line.footer(kFolderHelp);
  CLI11_PARSE(command_line, argc, argv);

  try {
    const UniqueFd lock = claim(options.folder);
    platform::host::set_folder(options.folder);
    platform::host::set_trace_limit(size_t{options.trace_mib} << 20);
    simulator::write_missing_images();
    simulator::write_missing_factory_record();
    simulator::Supervisor(options).run();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "rk520: %s\n", failure.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
