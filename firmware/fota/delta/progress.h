// The counters from which a run's percentage is worked out.
#pragma once

#include <cstdint>

#include "fota/delta/update.h"

namespace fota::delta {

struct Progress {
  // Of the section under way.
  struct Section {
    Operation operation = Operation::kUpdate;
    uint64_t scout_total = 0;  // in sectors
    uint64_t scout_done = 0;
    uint64_t target_total = 0;  // in bytes
    uint64_t target_done = 0;
    uint32_t delta_size = 0;  // the inner delta under way, in target bytes
    uint32_t delta_steps = 0;
    uint32_t half_steps_done = 0;
  } section;

  uint32_t sections = 1;
  uint32_t sections_done = 0;
  uint32_t partitions = 1;
  uint32_t partitions_done = 0;
  bool scouts_all_first = false;
  uint32_t reported = 0;

  uint32_t percent() const;
};

}  // namespace fota::delta
