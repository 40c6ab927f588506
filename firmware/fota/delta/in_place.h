// Rebuilds the target over the source, a sector at each step: save what will still be needed,
// build the sector in RAM, check it, write it.
#pragma once

#include "fota/delta/builders.h"
#include "fota/delta/scout.h"

namespace fota::delta {

class InPlaceUpdate {
 public:
  InPlaceUpdate(Engine& engine, const InnerDelta& delta, const Sectors& sectors)
      : engine_(engine), delta_(delta), sectors_(sectors) {}

  // Reads the plan and the instructions and checks all that they will touch. Writes nothing.
  Status prepare();
  uint32_t steps() const { return plan_.steps(); }
  Scout scout() const { return {engine_, delta_, plan_, sectors_}; }
  Status apply(ResumePoint from);

 private:
  bool is_compressed() const { return delta_.header.flags & flag::kCompressionType; }
  SectorBuilder& builder();
  Range target_range(uint32_t sector) const;
  bool needs_rewriting(uint32_t sector) const;
  uint32_t bytes_to_keep(uint32_t sector) const;
  Status rewrite(uint32_t sector);
  Status fill_beyond_target(uint32_t sector, MutableBytes tail) const;
  Status check_built(uint32_t sector) const;

  Engine& engine_;
  const InnerDelta& delta_;
  const Sectors& sectors_;
  Plan plan_{delta_};
  Layout layout_{engine_};
  Backups backups_{engine_, delta_, plan_, sectors_};
  PlainBuilder plain_{engine_, delta_, layout_, backups_};
  CompressedBuilder compressed_{engine_, delta_, layout_, backups_};
  bool wrote_a_sector_ = false;
};

}  // namespace fota::delta
