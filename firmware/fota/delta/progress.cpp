#include "fota/delta/progress.h"

#include <algorithm>

namespace fota::delta {
namespace {

constexpr uint64_t kAll = 100;  // percent
// Of the five parts of a section's work, scouting takes one and writing the rest.
constexpr uint64_t kParts = 5;
constexpr uint64_t kScoutParts = 1;
constexpr uint64_t kWriteParts = kParts - kScoutParts;
// Each step of the delta is counted in two halves.
constexpr uint64_t kHalfStepPercent = kAll / 2;

uint64_t written_percent(const Progress::Section& section) {
  const uint64_t unit = std::max<uint64_t>((section.target_total + kAll - 1) / kAll, 1);
  uint64_t percent = section.target_done / unit;
  if (section.delta_steps != 0) {
    const uint64_t of_delta = section.half_steps_done * kHalfStepPercent / section.delta_steps;
    percent += of_delta * (section.delta_size / unit) / kAll;
  }
  return percent;
}

uint64_t scouted_percent(const Progress::Section& section) {
  if (section.scout_total == 0) return 0;
  return std::min(section.scout_done, section.scout_total) * kAll / section.scout_total;
}

}  // namespace

uint32_t Progress::percent() const {
  const uint64_t scouted = scouted_percent(section);
  const uint64_t written = written_percent(section);
  uint64_t share = kAll / sections;
  uint64_t before = 0;
  uint64_t phase = scouted * kScoutParts / kParts + kWriteParts * written / kParts;
  if (section.operation == Operation::kVerifySource || section.operation == Operation::kScout) {
    phase = scouted;
    if (scouts_all_first) share = share * kScoutParts / kParts;
  } else if (section.operation == Operation::kUpdateWithoutScout) {
    phase = written;
    if (scouts_all_first) {
      share = kWriteParts * share / kParts;
      before = kAll * kScoutParts / kParts;
    }
  }
  const uint64_t of_partition = sections_done * share + before + phase * share / kAll;
  return static_cast<uint32_t>(
      std::min<uint64_t>((of_partition + kAll * partitions_done) / partitions, kAll));
}

}  // namespace fota::delta
