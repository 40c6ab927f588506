// Absolute times say more about the machine than about the code, so every goal is a ratio of two
// benchmarks from the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <initializer_list>

namespace bench {

// "An iteration of `subject` takes at most `at_most` times as long as one of `baseline`."
// Both are names of registered benchmarks, without the suffixes that the library appends, but with
// the arguments of one that takes them ("name/1024").
struct Goal {
  const char* title;
  const char* subject;
  const char* baseline;
  double at_most;
};

// Runs the registered benchmarks and prints each ratio beside its goal. Returns main()'s result,
// which is a failure only if a benchmark did not run: a missed goal is a figure to report.
int run(int argc, char** argv, std::initializer_list<Goal> goals);

}  // namespace bench
