// Chooses the order in which the sectors are rewritten, and with it the copies that stay possible:
// those from the sector under way or from one that is rewritten later or never.
#pragma once

#include "delta/matcher.h"

namespace delta_maker {

// A stretch of expanded contents that is read or built as a whole, and the sectors that store it.
struct Unit {
  uint32_t end;
  uint32_t first_sector;
  uint32_t end_sector;
};

std::vector<Unit> sectors_as_units(uint32_t size, uint32_t sector_size);

// For each sector of the target, whether the source has other bytes there.
std::vector<bool> changed_sectors(View source, View target, uint32_t sector_size);

// Divides copies so that each lies within one unit of the source and one of the target.
std::vector<Copy> divided(const std::vector<Copy>& copies, const std::vector<Unit>& source,
                          const std::vector<Unit>& target);

struct Schedule {
  std::vector<uint32_t> order;  // of the changed sectors
  std::vector<Copy> copies;     // divided
};

Schedule make_schedule(const std::vector<Copy>& copies, const std::vector<Unit>& source,
                       const std::vector<Unit>& target, const std::vector<bool>& changed,
                       std::optional<uint32_t> shuffle_seed = {});

}  // namespace delta_maker
