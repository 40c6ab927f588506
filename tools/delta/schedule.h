// Chooses the order in which the sectors are rewritten, and with it the copies that stay possible:
// those from a sector that is rewritten later or never, and those from a sector already rewritten
// whose bytes a backup sector still holds.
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

// Backup sectors are of two kinds. A holding sector keeps, from the step at which a source sector
// is rewritten, all of that sector's bytes at their own offsets, until the step at which it begins
// to hold the next one. The last backup sector is written once, at the first step, with whatever
// else later steps read from sectors already rewritten, and ends in the resume marker.
struct Schedule {
  std::vector<uint32_t> order;  // of the changed sectors
  std::vector<Copy> copies;     // divided
  // For each holding sector, the steps at which it begins to hold the sector rewritten then.
  // Empty when the backup sectors are written as for a compressed image: the first at every step
  // with the bytes that the sector under way reads from itself, the second only for the marker.
  std::vector<std::vector<uint32_t>> holders;
  uint32_t held_parts = 0;  // copies read from backup sectors
};

Schedule make_schedule(const std::vector<Copy>& copies, const std::vector<Unit>& source,
                       const std::vector<Unit>& target, const std::vector<bool>& changed,
                       std::optional<uint32_t> shuffle_seed = {});

// The same for an image of plain sectors, whose copies may also read from backup sectors.
// `pool_size` is what the last backup sector has room for; there are at least `least_holders`
// holding sectors.
Schedule make_held_schedule(const std::vector<Copy>& copies, uint32_t sector_size,
                            const std::vector<bool>& changed, uint32_t pool_size,
                            uint32_t least_holders, std::optional<uint32_t> shuffle_seed = {});

}  // namespace delta_maker
