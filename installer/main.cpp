// WZK installs the firmware package that is appended to it, and services modules.
#include <vector>

#include "devkit/os/program.h"
#include "installer/cli/program.h"
#include "installer/host/kit_host.h"

int main(int argc, char** argv) {
  wzk::KitHost host;
  const std::vector<std::string> command_line(argv, argv + argc);
  return devkit::os::exit_status(wzk::run_program(host, command_line));
}
