// For unit tests that run real customer programs: rk_program_test(NAME SOURCES ... PROGRAMS ...).
//
//   TEST(Info, AnswersAProgram) { support::Program("info_checks").expect_pass(); }
#pragma once

#include <string>

#include "pondrix/apps/loader.h"
#include "support/module_test.h"

namespace support {

// Copies the build's programs/NAME.bin into the module's file system, as "/mod/" + `file_name`.
std::string install_program(const std::string& name, const std::string& file_name);

// Starts the dispatcher and the program, and stops the program at the end of its scope.
class Program {
 public:
  explicit Program(const std::string& name);

  // For a program written with tests/programs/checks.h: it gets to its end, and no check fails.
  void expect_pass(uint64_t limit_ms = 600'000) const;

  void stop();
  void restart();

 private:
  pondrix::LoadedProgram program_;
  size_t finished_before_;
};

}  // namespace support
