// For tests of the platform: each runs on a bare kernel thread of priority 100, on simulated time.

#include "platform/linux/scheduling.h"
#include "support/isolation.h"

int main(int argc, char** argv) {
  return support::run_isolated_tests(
      argc, argv, [](const std::function<void()>& test) { platform::host::run(test, 100); });
}
