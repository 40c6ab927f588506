/*
 * Looks words up by binary search over a sorted list of indexes, so the dictionary itself keeps
 * its order.
 */
#include "fota/q6zip/dictionary.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace q6zip {

Dictionary::Dictionary(Words words, std::span<uint16_t> order) : words_(words), order_(order) {
  std::iota(order.begin(), order.end(), uint16_t{0});
  // Ordering equal words by index makes the output the same with every library's sort.
  std::sort(order.begin() + 1, order.end(), [words](uint16_t left, uint16_t right) {
    return std::pair(words[left], left) < std::pair(words[right], right);
  });
}

std::optional<uint32_t> Dictionary::find(uint32_t word) const {
  if (words_[0] == word) return 0;
  // Eight entries probe 4, then 2 or 6, then 1, 3, 5 or 7. Place 0 is never reached, hence the
  // separate test of word 0.
  size_t probe = order_.size() / 2;
  for (size_t step = probe; step > 0;) {
    const uint32_t entry = words_[order_[probe]];
    if (entry == word) return order_[probe];
    step /= 2;
    probe = entry < word ? probe + step : probe - step;
  }
  return std::nullopt;
}

}  // namespace q6zip
