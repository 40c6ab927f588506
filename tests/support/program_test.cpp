/*
 * Copies built programs into the module's file system, runs them, and judges them by marker lines
 * in the trace log. Earlier runs leave their markers there, so a run counts as finished when the
 * marker occurs more often than before it started.
 */
#include "support/program_test.h"

#include <filesystem>

#include "pondrix/families/families.h"

namespace support {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFinished = "CHECKS FINISHED";
constexpr std::string_view kFailed = "CHECK FAILED";
constexpr uint64_t kLookEveryMs = 100;

}  // namespace

std::string install_program(const std::string& name, const std::string& file_name) {
  const fs::path folder = platform::host::folder() / "efs/mod";
  fs::create_directories(folder);
  fs::copy_file(fs::path(RK_PROGRAM_FOLDER) / (name + ".bin"), folder / file_name,
                fs::copy_options::overwrite_existing);
  return "/mod/" + file_name;
}

Program::Program(const std::string& name) : finished_before_(trace_count(kFinished)) {
  EXPECT_TRUE(pondrix::serve_programs());
  const std::string path = install_program(name, name + ".bin");
  EXPECT_TRUE(program_.load(path.c_str()) && program_.start_first(path.c_str())) << trace();
}

void Program::expect_pass(uint64_t limit_ms) const {
  const auto finished = [&] { return trace_count(kFinished) > finished_before_; };
  // Only the sleeps are counted, in whole steps: a limit of 250 allows three, thus 300 ms.
  for (uint64_t waited = 0; waited < limit_ms && !finished(); waited += kLookEveryMs) {
    platform::sleep_us(kLookEveryMs * platform::kMicrosPerMs);
  }
  EXPECT_TRUE(finished() && !traced(kFailed)) << trace();
}

void Program::stop() { EXPECT_TRUE(program_.stop()); }

void Program::restart() {
  // Counted before the restart, or a quick program's new marker could pass for an old one.
  finished_before_ = trace_count(kFinished);
  EXPECT_EQ(program_.restart(), platform::ModuleError::kNone);
}

}  // namespace support
