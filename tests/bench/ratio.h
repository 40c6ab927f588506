// Absolute times say more about the machine than about the code, so every goal is a ratio of two
// benchmarks from the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <span>

namespace bench {

// "An iteration of `subject` takes at most `at_most` times as long as one of `baseline`."
// Both are names of registered benchmarks, without the suffixes that the library appends, but with
// the arguments of one that takes them ("name/1024").
// With `size_at_most`, also "the subject's counter `size` is at most that many times the
// baseline's": for what one makes and the other is measured against, such as a delta.
struct Goal {
  const char* title;
  const char* subject;
  const char* baseline;
  double at_most;
  double size_at_most = 0;
};

inline constexpr const char* kSizeCounter = "size";

// Runs the registered benchmarks and prints each ratio beside its goal. Returns main()'s result,
// which is a failure only if a benchmark did not run: a missed goal is a figure to report.
int run(int argc, char** argv, std::span<const Goal> goals);
inline int run(int argc, char** argv, std::initializer_list<Goal> goals) {
  return run(argc, argv, std::span(goals.begin(), goals.size()));
}

}  // namespace bench
