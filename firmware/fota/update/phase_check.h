// What the agents would refuse, found before an update starts. A phase that its agent cannot
// apply must never reach the boot update driver: the check refuses the package instead, and the
// old firmware goes on running.
#pragma once

#include "fota/update/package.h"

namespace fota::update {

enum class PhaseFault {
  kNone,
  kUnknownAgent,
  kOwnPartition,  // it writes a partition that the update itself works from
  kNoPartition,
  kNoData,
  kTooLarge,  // its data or what it unpacks to does not fit its target
  kBadRecord,
  kInvalidTarget,   // what it edits on the module is not in a state its agent accepts
  kRefusedByAgent,  // a check that only the agent can make
};

PhaseFault phase_fault(const ImageHeader& image);
const char* phase_fault_text(PhaseFault fault);

}  // namespace fota::update
