/*
 * Runs the selected tests one after another, each in a forked child with its own temporary folder,
 * and counts those that exit with status 0. The tests are chosen here from the filter and shard
 * settings, and run_here() then narrows the filter to one name before the stage calls
 * RUN_ALL_TESTS. A child writes its output to a file in the folder, which the parent prints after
 * a failure, before the folder goes away. A lone test skips the fork and writes straight to the
 * console.
 */
#include "support/isolation.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>

#include "platform/linux/board.h"

namespace support {
namespace {

// On simulated time a test that hangs also writes traces as fast as it can.
constexpr unsigned kLongestTestSeconds = 400;
constexpr rlim_t kLargestFile = 512 * 1024 * 1024;
constexpr size_t kOutputLinesShown = 200;
constexpr size_t kTraceLinesShown = 40;

// Patterns are separated by colons. An empty list matches nothing, which selected_tests() needs
// when the filter excludes no tests.
bool matches_any(const std::string& name, const std::string& patterns) {
  std::istringstream list(patterns);
  for (std::string pattern; std::getline(list, pattern, ':');) {
    if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
  }
  return false;
}

// ctest may run a long program as several shards side by side. The shard is taken here, since
// each test runs under a filter of its own name, which a shard would most often leave empty.
struct Shard {
  long index = 0;
  long total = 1;
};

Shard take_shard() {
  Shard shard;
  const char* total = std::getenv("GTEST_TOTAL_SHARDS");
  const char* index = std::getenv("GTEST_SHARD_INDEX");
  if (total != nullptr && index != nullptr) shard = {std::atol(index), std::atol(total)};
  // atol gives 0 for text that is no number, and a total of 0 would be a division by zero in
  // selected_tests().
  if (shard.total < 1) shard = {};
  // Children inherit the environment, so GoogleTest would otherwise divide the single test among
  // shards again.
  unsetenv("GTEST_TOTAL_SHARDS");
  unsetenv("GTEST_SHARD_INDEX");
  return shard;
}

std::vector<std::string> selected_tests() {
  const Shard shard = take_shard();
  const std::string filter = GTEST_FLAG_GET(filter);
  // In "A.*-A.slow" what stands before the first dash is wanted and what follows is not. A filter
  // that begins with the dash wants everything else.
  const size_t dash = filter.find('-');
  const std::string wanted = dash == 0 ? "*" : filter.substr(0, dash);
  const std::string unwanted = dash == std::string::npos ? "" : filter.substr(dash + 1);

  std::vector<std::string> names;
  long matched = 0;
  const auto& all = *testing::UnitTest::GetInstance();
  for (int i = 0; i < all.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *all.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const std::string name = std::string(suite.name()) + '.' + suite.GetTestInfo(j)->name();
      if (!matches_any(name, wanted) || matches_any(name, unwanted)) continue;
      // Only matching tests are counted, which spreads them evenly: shard 1 of 3 takes matches 1,
      // 4, 7 and so on.
      if (matched++ % shard.total == shard.index) names.push_back(name);
    }
  }
  return names;
}

// Holds at most `count` lines at a time, however long the file is. A file that does not exist
// prints nothing.
void print_end_of(const char* file, size_t count) {
  std::deque<std::string> lines;
  std::ifstream in(platform::host::folder() / file);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
    if (lines.size() > count) lines.pop_front();
  }
  for (const std::string& line : lines) std::printf("  %s\n", line.c_str());
}

int run_here(const std::string& name, Stage stage) {
  // A write to a closed pipe then returns an error instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  const rlimit file_size{kLargestFile, kLargestFile};
  setrlimit(RLIMIT_FSIZE, &file_size);
  GTEST_FLAG_SET(filter, name);
  // Stays a failure if the stage never gets to run the test. The stage must not return before the
  // test is over, since the lambda writes to this local.
  int result = EXIT_FAILURE;
  stage([&] { result = RUN_ALL_TESTS(); });
  std::fflush(stdout);
  return result;
}

int run_in_child(const std::string& name, Stage stage) {
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const auto path = platform::host::folder() / "output";
    const int output = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    // SIGALRM ends a child that hangs, by real time and not simulated time, and the parent sees a
    // nonzero status.
    alarm(kLongestTestSeconds);
    _exit(run_here(name, stage));
  }
  // Remains nonzero, and so a failure, if waitpid fails.
  int status = -1;
  waitpid(child, &status, 0);
  // This is the raw wait status: 0x100 for exit code 1, 0xe for a child ended by the alarm.
  return status;
}

bool passes(const std::string& name, Stage stage, bool alone) {
  // Must outlive the printing below, which reads the files in it.
  const TemporaryFolder folder;
  const int status = alone ? run_here(name, stage) : run_in_child(name, stage);
  if (status == 0) return true;

  std::printf("FAILED %s (status %#x)\n", name.c_str(), status);
  print_end_of("output", kOutputLinesShown);
  std::printf("  ---- end of its trace\n");
  print_end_of("trace.log", kTraceLinesShown);
  return false;
}

}  // namespace

int run_isolated_tests(int argc, char** argv, Stage stage) {
  testing::InitGoogleMock(&argc, argv);
  // GoogleTest only prints the names in this mode, so no process or folder is needed.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  // If nothing is selected, `passed` stays 0 and the program exits with failure, so a mistyped
  // filter does not look like success.
  const std::vector<std::string> names = selected_tests();
  size_t passed = 0;
  for (const std::string& name : names) passed += passes(name, stage, names.size() == 1);
  std::printf("%zu passed, %zu failed\n", passed, names.size() - passed);
  std::fflush(stdout);
  // No destructors: the firmware's statics were never meant to see one.
  _exit(passed == names.size() && passed != 0 ? EXIT_SUCCESS : EXIT_FAILURE);
}

}  // namespace support
