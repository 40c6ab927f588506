// Firmware has statics and tasks that never end, so every test gets a process and a module folder
// of its own.
#pragma once

#include <functional>

namespace support {

// A temporary module folder, which is the board's while this object lives.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
};

// Runs a test where it belongs, such as on a kernel thread.
using Stage = void (*)(const std::function<void()>& test);

// main() of a test program. A failed test shows its output and the end of its trace. When the
// filter picks a single test it runs in this very process, for the debugger's sake.
int run_isolated_tests(int argc, char** argv, Stage stage);

}  // namespace support
