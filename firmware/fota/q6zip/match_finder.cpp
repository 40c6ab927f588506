/*
 * Finds back-reference distances through hash tables that map a masked word, or a masked pair of
 * words, to the latest recorded position. The constructor clears the tables and makes one pass
 * over the page to mark the positions worth entering in the pair tables. A position must be
 * searched before it is recorded, since recording makes it its own match at distance 0.
 */
#include "fota/q6zip/match_finder.h"

#include <cstring>

namespace q6zip {
namespace {

constexpr size_t kLastWord = kPageWords - 1;

static_assert(PositionMap().size() > kPageWords, "Probing relies on a free slot");

size_t hash(uint32_t first, uint32_t second) {
  constexpr uint32_t kGoldenRatio = 0x9E3779B1;
  return (std::rotl(first * kGoldenRatio, kWordBits / 2) ^ second) * kGoldenRatio >>
         (kWordBits - kPositionMapBits);
}

size_t index_of(std::span<const uint32_t> masks, uint32_t mask) {
  return std::find(masks.begin(), masks.end(), mask) - masks.begin();
}

}  // namespace

MatchFinder::MatchFinder(const Page& page, size_t window, MatchTables& tables,
                         PairBitmap& recurring)
    : page_(page), window_(window), tables_(tables), recurring_(recurring) {
  std::memset(&tables_, 0, sizeof tables_);  // An assignment might put a copy on the stack.
  mark_recurring_pairs();
}

std::optional<size_t> MatchFinder::find(size_t position, uint32_t mask) const {
  const size_t first = index_of(kPairMasks, mask);
  // The last word has no successor to compare, and a mask missing from kPairMasks yields an index
  // past its end. Both cases go straight to the single-word table.
  if (first < kPairMasks.size() && position < kLastWord) {
    for (size_t second = 0; second < kPairMasks.size(); ++second) {
      const size_t pair = slot(tables_.pairs[first][second], position, mask, kPairMasks[second]);
      if (usable(pair, position)) return position - pair;
    }
  }
  const size_t single = slot(tables_.words[index_of(kWordMasks, mask)], position, mask);
  if (usable(single, position)) return position - single;
  return std::nullopt;
}

void MatchFinder::record(size_t position) {
  for (size_t index = 0; index < kWordMasks.size(); ++index) {
    slot(tables_.words[index], position, kWordMasks[index]) = position;
  }
  // A pair that matches under any of the pair masks also matches under the loosest, so skipping
  // unmarked positions loses no match. The last word is never marked, which keeps key_at from
  // reading past the page.
  if (!recurring_[position]) return;
  for (size_t first = 0; first < kPairMasks.size(); ++first) {
    for (size_t second = 0; second < kPairMasks.size(); ++second) {
      slot(tables_.pairs[first][second], position, kPairMasks[first], kPairMasks[second]) =
          position;
    }
  }
}

void MatchFinder::mark_recurring_pairs() {
  recurring_.reset();
  for (size_t position = 0; position < kLastWord; ++position) {
    uint16_t& latest = slot(tables_.loose_pairs, position, kPairMasks.back(), kPairMasks.back());
    if (usable(latest, position)) recurring_[latest] = true;
    latest = position;
  }
}

// The slot that holds the key of `position`, or the free one where it belongs.
uint16_t& MatchFinder::slot(PositionMap& map, size_t position, uint32_t mask,
                            uint32_t next_mask) const {
  const auto key_at = [&](size_t at) {
    return std::pair(page_[at] & mask, next_mask != 0 ? page_[at + 1] & next_mask : 0);
  };
  const auto key = key_at(position);
  size_t index = hash(key.first, key.second);
  while (map[index] != 0 && key_at(map[index]) != key) index = (index + 1) % map.size();
  return map[index];
}

bool MatchFinder::usable(size_t candidate, size_t position) const {
  // With a window of 256, distance 255 passes and 256 does not. A free slot's 0 fails because
  // oldest_ starts at 1.
  return candidate >= oldest_ && position - candidate < window_;
}

}  // namespace q6zip
