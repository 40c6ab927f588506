/*
 * Gives tests their view of the running module: control commands, the trace log read afresh from
 * its file on each call, waiting by the platform's clock, and a forked copy that can lose power
 * while the parent carries on.
 */
#include "support/module_test.h"

#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "platform/linux/control.h"

namespace support {

namespace host = platform::host;

std::string control(std::string_view line) {
  const host::Reply reply = host::control(line);
  EXPECT_TRUE(reply.ok) << line << ": " << reply.text;
  return reply.text;
}

std::string trace() {
  std::ostringstream content;
  content << std::ifstream(host::folder() / "trace.log").rdbuf();
  return content.str();
}

size_t trace_count(std::string_view text) {
  const std::string all = trace();
  size_t count = 0;
  for (size_t at = all.find(text); at != all.npos; at = all.find(text, at + text.size())) ++count;
  return count;
}

bool eventually(const std::function<bool()>& condition, uint64_t limit_ms) {
  const uint64_t end = platform::uptime_ms() + limit_ms;
  // The condition is tried before the clock, so it gets one check even with a limit of 0.
  while (!condition()) {
    if (platform::uptime_ms() >= end) return false;
    platform::sleep_us(platform::kMicrosPerTick);
  }
  return true;
}

std::optional<host::PowerEvent> run_until_power_cut(unsigned operation,
                                                    const std::function<void()>& work) {
  // Output still buffered here would be copied into the child and printed twice.
  std::fflush(stdout);
  // All kernel threads share the one host thread, so the copy has them all.
  const pid_t child = fork();
  if (child == 0) {
    host::cut_power_at(operation);
    work();
    std::fflush(stdout);
    _exit(testing::Test::HasFailure() ? EXIT_FAILURE : EXIT_SUCCESS);
  }
  int status = -1;
  waitpid(child, &status, 0);
  // A child killed by a signal yields 0 here, but its raw status is nonzero and fails the check
  // below.
  const host::PowerEvent event{WIFEXITED(status) ? WEXITSTATUS(status) : 0};
  if (event >= host::PowerEvent::kRestart && event <= host::PowerEvent::kHalt) return event;
  EXPECT_EQ(status, 0) << "with the power cut at operation " << operation;
  return std::nullopt;
}

}  // namespace support
