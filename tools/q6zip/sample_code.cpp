#include "q6zip/sample_code.h"

#include <random>

#include "fota/q6zip/match_finder.h"

namespace q6zip {
namespace {

constexpr size_t kCommonWords = 3000;
constexpr size_t kFurthestCopy = 300;
constexpr size_t kWordsPerBoundary = 4;

// Mixes new words, common ones, and runs that repeat recent words with small changes.
class WordSource {
 public:
  explicit WordSource(uint32_t seed) : random_(seed), common_(kCommonWords) {
    for (uint32_t& word : common_) word = random_();
  }

  uint32_t next(Words earlier) {
    if (one_in(8)) return random_();
    if (one_in(4) || earlier.size() < kFurthestCopy) return common_[below(1 + below(kCommonWords))];
    if (one_in(3)) distance_ = 1 + below(kFurthestCopy);
    const uint32_t mask = one_in(2) ? kKeepAll : kWordMasks[below(kWordMasks.size())];
    return (earlier[earlier.size() - distance_] & mask) | (random_() & ~mask);
  }

 private:
  size_t below(size_t limit) { return random_() % limit; }
  bool one_in(size_t count) { return below(count) == 0; }

  std::mt19937 random_;
  std::vector<uint32_t> common_;
  size_t distance_ = 1;
};

}  // namespace

std::vector<uint8_t> sample_code(uint32_t seed, size_t pages) {
  std::vector<uint8_t> code(pages * kPageSize);
  WordSource source(seed);
  for (size_t index = 0; index < pages * kPageWords; ++index) {
    const uint32_t boundary = (index + 1) % kWordsPerBoundary == 0 ? kBoundaryBits : 0;
    set_word(code, index, source.next(Words(code).first(index)) | boundary);
  }
  return code;
}

}  // namespace q6zip
