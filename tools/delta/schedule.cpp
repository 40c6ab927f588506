#include "delta/schedule.h"

#include <algorithm>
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

}  // namespace delta_maker
