// Finds the earlier word of a page that a back-reference should name. Which of several candidates
// wins is part of the format, since packages carry the digest of the compressor's output.
#pragma once

#include <bitset>

#include "fota/q6zip/instructions.h"

namespace q6zip {

constexpr std::array kWordMasks = {kKeepAll,    kPatchByte0, kPatchByte1,
                                   kPatchByte2, kPatchLow12, kPatchLow16};
// From the strictest to the loosest.
constexpr std::array kPairMasks = {kKeepAll, kPatchByte0, kPatchLow12};

// A hash table from a key to the latest position that had it. The keys stay in the page. Zero
// marks a free slot, which suits the rule that position 0 is never matched.
constexpr unsigned kPositionMapBits = 11;
using PositionMap = std::array<uint16_t, 1 << kPositionMapBits>;

struct MatchTables {
  PositionMap loose_pairs;
  PositionMap words[kWordMasks.size()];
  PositionMap pairs[kPairMasks.size()][kPairMasks.size()];
};

// Marks the positions whose pair of words comes again, roughly, within the window.
using PairBitmap = std::bitset<kPageWords>;

class MatchFinder {
 public:
  MatchFinder(const Page& page, size_t window, MatchTables& tables, PairBitmap& recurring);

  // The distance to a recorded word that equals the one at `position` under a mask of kWordMasks.
  // Prefers one whose successor matches too, so that the next word can reuse the distance.
  std::optional<size_t> find(size_t position, uint32_t mask) const;

  // Offers the word at `position` to later searches.
  void record(size_t position);

  // Withdraws every word before `position`.
  void forget_before(size_t position) { oldest_ = position; }

 private:
  void mark_recurring_pairs();
  uint16_t& slot(PositionMap& map, size_t position, uint32_t mask, uint32_t next_mask = 0) const;
  bool usable(size_t candidate, size_t position) const;

  Words page_;
  size_t window_;
  MatchTables& tables_;
  PairBitmap& recurring_;
  size_t oldest_ = 1;
};

}  // namespace q6zip
