#include "fota/delta/progress.h"

#include <algorithm>

namespace fota::delta {
namespace {

uint64_t written_percent(const Progress::Section& section) {
  const uint64_t unit = std::max<uint64_t>((section.target_total + 99) / 100, 1);
  uint64_t percent = section.target_done / unit;
  if (section.delta_steps != 0) {
    const uint64_t of_delta = section.half_steps_done * 50 / section.delta_steps;
    percent += of_delta * (section.delta_size / unit) / 100;
  }
  return percent;
}

uint64_t scouted_percent(const Progress::Section& section) {
  if (section.scout_total == 0) return 0;
  return std::min(section.scout_done, section.scout_total) * 100 / section.scout_total;
}

}  // namespace

// Scouting counts for a fifth of the work, and writing for the rest.
uint32_t Progress::percent() const {
  const uint64_t scouted = scouted_percent(section);
  const uint64_t written = written_percent(section);
  uint64_t share = 100 / sections;
  uint64_t before = 0;
  uint64_t phase = scouted / 5 + 4 * written / 5;
  if (section.operation == Operation::kVerifySource || section.operation == Operation::kScout) {
    phase = scouted;
    if (scouts_all_first) share /= 5;
  } else if (section.operation == Operation::kUpdateWithoutScout) {
    phase = written;
    if (scouts_all_first) {
      share = 4 * share / 5;
      before = 20;
    }
  }
  const uint64_t of_partition = sections_done * share + before + phase * share / 100;
  return static_cast<uint32_t>(
      std::min<uint64_t>((of_partition + 100 * partitions_done) / partitions, 100));
}

}  // namespace fota::delta
