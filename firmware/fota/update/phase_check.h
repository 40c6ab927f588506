// What the agents would refuse, found before an update starts. A phase that its agent cannot
// apply must never reach the boot update driver: the check refuses the package instead, and the
// old firmware goes on running.
#pragma once

#include "fota/update/package.h"

namespace fota::update {

enum class PhaseFault {
  kNone,
  kUnknownAgent,
  kOwnPartition,   // it writes a partition that the update itself works from
  kKeptPartition,  // it writes what no rollback puts back: backups, the partition table, keys
  kNoPartition,
  kNoData,
  kTooLarge,  // its data or what it unpacks to does not fit its target
  kBadRecord,
  kInvalidTarget,   // what it edits on the module is not in a state its agent accepts
  kRefusedByAgent,  // a check that only the agent can make
  kEarlierWrite,    // what it is judged by is rewritten by an earlier phase
  kAppsInUse,       // it writes "0:APPS" after an earlier phase had the boot loader start it
};

// What the phases before a phase will have done to the module by the time it runs, so that the
// phase is judged by that and not by the module as it is now.
class EarlierPhases {
 public:
  void add(const ImageHeader& image);
  // Written whole by a raw, LZO, delta or q6zip copy phase.
  bool rewrite(uint32_t partition) const;
  // One bit per partition id.
  uint32_t rewritten() const { return rewritten_; }
  // An erase of customisation slots, which makes the customisation section valid.
  bool rebuild_customisation() const { return customisation_rebuilt_; }
  // A phase asked for the updated apps, which the boot loader starts from then on.
  bool hand_over_apps() const { return apps_handed_over_; }

 private:
  uint32_t rewritten_ = 0;
  bool customisation_rebuilt_ = false;
  bool apps_handed_over_ = false;
};

PhaseFault phase_fault(const ImageHeader& image, const EarlierPhases& earlier);
const char* phase_fault_text(PhaseFault fault);

}  // namespace fota::update
