#include "delta/schedule.h"

#include <algorithm>
#include <deque>
#include <random>

#include "delta/encoding.h"

namespace delta_maker {
namespace {

const Unit& unit_at(const std::vector<Unit>& units, uint32_t offset) {
  return *std::ranges::upper_bound(units, offset, {}, &Unit::end);
}

// "Sector `reader` is built from bytes of sector `read`", both of which get rewritten.
struct Dependency {
  uint32_t reader;
  uint32_t read;
};

std::vector<Dependency> dependencies(const Unit& source, const Unit& target,
                                     const std::vector<bool>& changed) {
  std::vector<Dependency> found;
  for (uint32_t reader = target.first_sector; reader < target.end_sector; ++reader) {
    for (uint32_t read = source.first_sector; read < source.end_sector; ++read) {
      if (reader != read && changed[reader] && read < changed.size() && changed[read]) {
        found.push_back({reader, read});
      }
    }
  }
  return found;
}

// Always takes the sector that the remaining ones need least. `needs[reader][read]` is in bytes.
std::vector<uint32_t> cheapest_order(const std::vector<std::map<uint32_t, uint64_t>>& needs,
                                     const std::vector<bool>& changed) {
  std::vector<uint64_t> demand(changed.size());
  for (const auto& of_reader : needs) {
    for (const auto& [read, bytes] : of_reader) demand[read] += bytes;
  }
  std::set<std::pair<uint64_t, uint32_t>> waiting;
  for (uint32_t sector = 0; sector < changed.size(); ++sector) {
    if (changed[sector]) waiting.emplace(demand[sector], sector);
  }

  std::vector<uint32_t> order;
  while (!waiting.empty()) {
    order.push_back(waiting.extract(waiting.begin()).value().second);
    for (const auto& [read, bytes] : needs[order.back()]) {
      if (waiting.erase({demand[read], read})) waiting.emplace(demand[read] -= bytes, read);
    }
  }
  return order;
}

// Ascending, except that the sectors which read from the one just rewritten come next, so that
// its bytes are held for few steps.
std::vector<uint32_t> nearby_order(const std::vector<std::map<uint32_t, uint64_t>>& needs,
                                   const std::vector<bool>& changed) {
  std::vector<std::vector<uint32_t>> readers(changed.size());
  for (uint32_t reader = 0; reader < needs.size(); ++reader) {
    for (const auto& [read, bytes] : needs[reader]) readers[read].push_back(reader);
  }
  std::vector<bool> placed(changed.size());
  std::deque<uint32_t> called;
  std::vector<uint32_t> order;
  for (uint32_t next = 0;;) {
    while (!called.empty() && placed[called.front()]) called.pop_front();
    while (next < changed.size() && (!changed[next] || placed[next])) ++next;
    if (called.empty() && next == changed.size()) return order;

    const uint32_t sector = called.empty() ? next : called.front();
    placed[sector] = true;
    order.push_back(sector);
    for (const uint32_t reader : readers[sector]) {
      if (!placed[reader]) called.push_back(reader);
    }
  }
}

constexpr uint32_t kMostBackupSectors = 10;  // that the delta agent gives
constexpr uint32_t kMostHolders = kMostBackupSectors - 1;

// A copy of a plain image that reads from a backup sector, and the step that reads it.
struct HeldRead {
  size_t part;  // in the schedule's copies
  uint32_t step;
};

// By the source sector that they read, in the order of their steps.
std::vector<std::vector<HeldRead>> held_reads(const Schedule& schedule, uint32_t sector_size,
                                              const std::vector<bool>& changed) {
  std::vector<uint32_t> step(changed.size());
  for (uint32_t i = 0; i < schedule.order.size(); ++i) step[schedule.order[i]] = i;
  std::vector<std::vector<HeldRead>> reads(changed.size());
  for (size_t i = 0; i < schedule.copies.size(); ++i) {
    const uint32_t reader = schedule.copies[i].target / sector_size;
    const uint32_t read = schedule.copies[i].source / sector_size;
    if (!changed[reader] || read >= changed.size() || !changed[read]) continue;
    if (step[read] > step[reader]) continue;  // still in the image then
    reads[read].push_back({i, step[reader]});
  }
  for (std::vector<HeldRead>& of_sector : reads) std::ranges::sort(of_sector, {}, &HeldRead::step);
  return reads;
}

// The last step for which it pays to hold a sector: a holding sector kept for a few bytes at a
// distant step is missed by others nearer by.
uint32_t last_step_held(const Schedule& schedule, const std::vector<HeldRead>& reads,
                        uint32_t sector_size) {
  constexpr uint32_t kWorthHoldingDivisor = 32;  // of a sector, read at one step
  uint32_t last = reads.front().step;
  std::map<uint32_t, uint32_t> bytes_at;
  for (const HeldRead& read : reads) {
    if ((bytes_at[read.step] += schedule.copies[read.part].length) >=
        sector_size / kWorthHoldingDivisor) {
      last = read.step;
    }
  }
  return last;
}

// Gives each sector whose bytes are read after it is rewritten a holding sector for as long as
// it pays. What is read later, or while all of them are taken, goes to the last backup sector
// while there is room there, and becomes literal bytes after that.
void plan_holders(Schedule& schedule, uint32_t sector_size, const std::vector<bool>& changed,
                  uint32_t pool_size, uint32_t least_holders) {
  const std::vector<std::vector<HeldRead>> reads = held_reads(schedule, sector_size, changed);
  std::vector<uint32_t> busy_until;  // the last step at which each holding sector is read
  std::vector<bool> dropped(schedule.copies.size());
  uint32_t pooled = 0;
  for (uint32_t step = 0; step < schedule.order.size(); ++step) {
    const std::vector<HeldRead>& of_sector = reads[schedule.order[step]];
    if (of_sector.empty()) continue;
    auto free = std::ranges::find_if(busy_until, [&](uint32_t until) { return until < step; });
    if (free == busy_until.end() && busy_until.size() < kMostHolders) {
      schedule.holders.emplace_back();
      free = busy_until.insert(busy_until.end(), 0);
    }
    uint32_t held_until = 0;
    if (free != busy_until.end()) {
      schedule.holders[free - busy_until.begin()].push_back(step);
      held_until = *free = last_step_held(schedule, of_sector, sector_size);
    }
    for (const HeldRead& read : of_sector) {
      const uint32_t length = schedule.copies[read.part].length;
      if (free != busy_until.end() && read.step <= held_until) {
        ++schedule.held_parts;
      } else if (pooled + length <= pool_size) {
        pooled += length;
        ++schedule.held_parts;
      } else {
        dropped[read.part] = true;
      }
    }
  }
  size_t i = 0;
  std::erase_if(schedule.copies, [&](const Copy&) { return dropped[i++]; });
  schedule.holders.resize(std::max<size_t>(schedule.holders.size(), least_holders));
}

}  // namespace

std::vector<Unit> sectors_as_units(uint32_t size, uint32_t sector_size) {
  std::vector<Unit> units;
  for (uint32_t sector = 0; sector < units_in(size, sector_size); ++sector) {
    units.push_back({std::min(size, (sector + 1) * sector_size), sector, sector + 1});
  }
  return units;
}

std::vector<bool> changed_sectors(View source, View target, uint32_t sector_size) {
  std::vector<bool> changed;
  for (size_t at = 0; at < target.size(); at += sector_size) {
    const View sector = target.subspan(at, std::min<size_t>(sector_size, target.size() - at));
    changed.push_back(at + sector.size() > source.size() ||
                      !std::ranges::equal(sector, source.subspan(at, sector.size())));
  }
  return changed;
}

std::vector<Copy> divided(const std::vector<Copy>& copies, const std::vector<Unit>& source,
                          const std::vector<Unit>& target) {
  std::vector<Copy> parts;
  for (Copy rest : copies) {
    while (rest.length != 0) {
      const uint32_t length = std::min({rest.length, unit_at(source, rest.source).end - rest.source,
                                        unit_at(target, rest.target).end - rest.target});
      parts.push_back({rest.source, rest.target, length});
      rest = {rest.source + length, rest.target + length, rest.length - length};
    }
  }
  return parts;
}

Schedule make_schedule(const std::vector<Copy>& copies, const std::vector<Unit>& source,
                       const std::vector<Unit>& target, const std::vector<bool>& changed,
                       std::optional<uint32_t> shuffle_seed) {
  const auto dependencies_of = [&](const Copy& part) {
    return dependencies(unit_at(source, part.source), unit_at(target, part.target), changed);
  };
  Schedule schedule{.copies = divided(copies, source, target)};

  std::vector<std::map<uint32_t, uint64_t>> needs(changed.size());
  for (const Copy& part : schedule.copies) {
    for (const auto [reader, read] : dependencies_of(part)) needs[reader][read] += part.length;
  }
  schedule.order = cheapest_order(needs, changed);
  if (shuffle_seed) std::ranges::shuffle(schedule.order, std::mt19937(*shuffle_seed));

  std::vector<uint32_t> step(changed.size());
  for (uint32_t i = 0; i < schedule.order.size(); ++i) step[schedule.order[i]] = i;
  std::erase_if(schedule.copies, [&](const Copy& part) {
    return std::ranges::any_of(dependencies_of(part), [&](const Dependency& dependency) {
      return step[dependency.read] < step[dependency.reader];
    });
  });
  return schedule;
}

Schedule make_held_schedule(const std::vector<Copy>& copies, uint32_t sector_size,
                            const std::vector<bool>& changed, uint32_t pool_size,
                            uint32_t least_holders, std::optional<uint32_t> shuffle_seed) {
  uint32_t end = 0;
  for (const Copy& copy : copies) end = std::max({end, copy.source_end(), copy.target_end()});
  const std::vector<Unit> sectors = sectors_as_units(end, sector_size);
  Schedule schedule{.copies = divided(copies, sectors, sectors)};

  std::vector<std::map<uint32_t, uint64_t>> needs(changed.size());
  for (const Copy& part : schedule.copies) {
    const uint32_t reader = part.target / sector_size;
    const uint32_t read = part.source / sector_size;
    if (reader != read && changed[reader] && read < changed.size() && changed[read]) {
      needs[reader][read] += part.length;
    }
  }
  schedule.order = nearby_order(needs, changed);
  if (shuffle_seed) std::ranges::shuffle(schedule.order, std::mt19937(*shuffle_seed));
  plan_holders(schedule, sector_size, changed, pool_size, least_holders);
  return schedule;
}

}  // namespace delta_maker
