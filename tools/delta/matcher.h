// Finds the stretches of a target that are the same, or nearly so, somewhere in a source.
#pragma once

#include "delta/maker.h"

namespace delta_maker {

struct Copy {
  uint32_t source;
  uint32_t target;
  uint32_t length;

  uint32_t source_end() const { return source + length; }
  uint32_t target_end() const { return target + length; }
};

// In the order of the target, in which they do not overlap.
std::vector<Copy> find_copies(View source, View target);

// The same for images that differ by a few bytes all through, as two releases of one program do:
// fewer and longer copies, each of which may have bytes that differ.
std::vector<Copy> find_similar_copies(View source, View target);

// Makes one of neighbours that moved alike and lie at most `gap` bytes apart.
std::vector<Copy> joined(const std::vector<Copy>& copies, uint32_t gap = 0);

}  // namespace delta_maker
