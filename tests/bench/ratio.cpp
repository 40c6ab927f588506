/*
 * Runs the registered benchmarks with a console reporter that also keeps their results by name,
 * then judges goals from what it kept. The reporter's maps are filled while the benchmarks run, so
 * the counters and ratios can be printed only afterwards. A goal is looked up by its two names,
 * and the time of one is divided by that of the other. A missing name makes the exit code a
 * failure, while a missed limit is only printed.
 */
#include "bench/ratio.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace bench {
namespace {

class Recorder : public benchmark::ConsoleReporter {
 public:
  Recorder() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A run that ended in an error leaves no entry, so a goal that names it is reported as not
      // measured.
      if (run.error_occurred) continue;
      const auto& name = run.run_name;
      // The key is built from the function name and arguments alone, as in "name/1024", which
      // leaves out suffixes such as "/real_time". The value is seconds per iteration: 2 s over
      // 1000 iterations is stored as 0.002.
      seconds[name.function_name + (name.args.empty() ? "" : "/" + name.args)] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
      if (!run.counters.empty()) counters.emplace_back(run.benchmark_name(), run.counters);
      // Zero stands for a benchmark without the counter, which size_part reports as not measured
      // instead of dividing by it.
      sizes[run.run_name.function_name] =
          run.counters.contains(kSizeCounter) ? run.counters.at(kSizeCounter).value : 0.0;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, double> seconds;
  std::map<std::string, double> sizes;
  std::vector<std::pair<std::string, benchmark::UserCounters>> counters;
};

// Figures that the benchmarks count themselves (heap peaks, erases, rates) have no goal of their
// own here, but belong beside the goals.
void print_counters(const Recorder& recorder) {
  for (const auto& [name, counters] : recorder.counters) {
    std::printf("figure: %s:", name.c_str());
    for (const auto& [counter, value] : counters)
      std::printf(" %s=%.6g", counter.c_str(), value.value);
    std::printf("\n");
  }
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// "; size ratio 0.80, at most 1.00: met", or nothing for a goal without a size.
std::string size_part(const Recorder& recorder, const Goal& goal) {
  if (goal.size_at_most == 0) return "";
  const double subject = recorder.sizes.at(goal.subject);
  const double baseline = recorder.sizes.at(goal.baseline);
  if (subject == 0 || baseline == 0) return "; size not measured";
  const double ratio = subject / baseline;
  char text[80];
  std::snprintf(text, sizeof text, "; size ratio %.2f, at most %.2f: %s", ratio, goal.size_at_most,
                verdict(ratio <= goal.size_at_most));
  return text;
}

}  // namespace

int run(int argc, char** argv, std::span<const Goal> goals) {
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);

  print_counters(recorder);
  int result = EXIT_SUCCESS;
  for (const Goal& goal : goals) {
    // Checked before the lookups below, since operator[] would add a zero for a missing name and
    // the ratio would be meaningless.
    if (!recorder.seconds.contains(goal.subject) || !recorder.seconds.contains(goal.baseline)) {
      std::printf("goal: %s: not measured\n", goal.title);
      result = EXIT_FAILURE;
      continue;
    }
    const double ratio = recorder.seconds[goal.subject] / recorder.seconds[goal.baseline];
    std::printf("goal: %s: time ratio %.2f, at most %.2f: %s%s\n", goal.title, ratio, goal.at_most,
                verdict(ratio <= goal.at_most), size_part(recorder, goal).c_str());
  }
  return result;
}

}  // namespace bench
