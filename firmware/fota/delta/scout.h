// Finds out from the sectors' signatures where an earlier run stopped.
#pragma once

#include "fota/delta/plan.h"
#include "fota/delta/sectors.h"

namespace fota::delta {

// The sectors before step `next` hold the target, and those from step `intact_from` on still hold
// the source. One sector may lie between the two, torn; several may hold both.
struct ResumePoint {
  uint32_t next = 0;
  uint32_t intact_from = 0;

  bool torn() const { return intact_from > next; }
  uint32_t half_steps() const { return 2 * next + torn(); }
};

// Inner deltas may share a sector. When one of them tears it, the other notices as well.
struct SharedDamage {
  uint32_t sector;  // of the partition
  uint16_t writer;  // the inner delta that the resume marker names
};

// Says so in the log and gives the result code.
Status not_the_base_version(const Engine& engine);

class Scout {
 public:
  Scout(Engine& engine, const InnerDelta& delta, const Plan& plan, const Sectors& sectors)
      : engine_(engine), delta_(delta), plan_(plan), sectors_(sectors) {}

  // Overlooks one sector that another of the section's deltas may have torn, and records it in
  // `damage`, for which that delta must then account.
  Status find(uint32_t deltas, std::optional<SharedDamage>& damage, ResumePoint& point);
  Status account_for(const SharedDamage& damage, ResumePoint& point);

 private:
  struct Damaged {
    uint32_t position;
    uint32_t signature;
  };
  struct Survey {
    ResumePoint point;
    std::optional<Damaged> unchanged;  // a sector that the delta never writes, yet differs

    bool clean() const { return !unchanged && !point.torn(); }
  };

  Status find_without_signatures(bool source_intact, ResumePoint& point);
  Status survey(bool source_intact, Survey& result);
  void verify_unchanged(Survey& result);
  Status matches(const Image& image, uint32_t position, bool& result);
  Status blame(uint16_t writer, std::optional<SharedDamage>& damage, Survey& result);
  Status refuse(const Survey& result) const;

  Engine& engine_;
  const InnerDelta& delta_;
  const Plan& plan_;
  const Sectors& sectors_;
  std::optional<uint32_t> overlooked_;  // a position
  uint32_t last_signature_ = 0;
};

}  // namespace fota::delta
