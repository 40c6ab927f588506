#include "delta/matcher.h"

#include <algorithm>
#include <bit>

#include "delta/encoding.h"

namespace delta_maker {
namespace {

// Repetitive code has short sequences in thousands of places; a long key finds where a stretch
// really came from.
constexpr uint32_t kKeyLength = 8;
constexpr uint32_t kLongKeyLength = 32;
constexpr int kCandidatesTried = 24;
constexpr uint32_t kNowhere = UINT32_MAX;

// A match scores a point for each equal byte and loses one for each other.
constexpr int kLeastScore = 16;      // below it, literals cost less than a new block
constexpr int kGiveUpBelow = 48;     // the best score so far
constexpr int kBonusForStaying = 8;  // on the last match's alignment, which is cheap to encode

// The source's positions, chained by a hash of the `key_length` bytes that begin there.
class Index {
 public:
  Index(View source, uint32_t key_length)
      : key_length_(key_length),
        bits_(std::clamp(static_cast<int>(std::bit_width(source.size())), 8, 24)),
        heads_(size_t{1} << bits_, kNowhere),
        next_(source.size(), kNowhere) {
    // Backwards, so that a run of equal bytes is found at its start, where it is longest.
    for (uint32_t end = size_of(source); end >= key_length_; --end) {
      uint32_t& head = heads_[hash(source.subspan(end - key_length_))];
      next_[end - key_length_] = head;
      head = end - key_length_;
    }
  }

  uint32_t first(View bytes) const {
    return bytes.size() < key_length_ ? kNowhere : heads_[hash(bytes)];
  }
  uint32_t next(uint32_t position) const { return next_[position]; }

 private:
  size_t hash(View bytes) const {
    constexpr uint64_t kGoldenRatio = 0x9E3779B97F4A7C15;
    uint64_t key = 0;
    for (uint32_t at = 0; at < key_length_; at += sizeof(uint64_t)) {
      uint64_t word = 0;
      std::copy_n(bytes.begin() + at, sizeof word, reinterpret_cast<uint8_t*>(&word));
      key = (key ^ word) * kGoldenRatio;
    }
    return static_cast<size_t>(key >> (64 - bits_));
  }

  uint32_t key_length_;
  int bits_;
  std::vector<uint32_t> heads_;
  std::vector<uint32_t> next_;
};

struct Match {
  uint32_t source = 0;
  uint32_t length = 0;
  int score = 0;
};

Match extend(View source, uint32_t from, View wanted) {
  Match best{from};
  if (from >= source.size() || source[from] != wanted[0]) return best;
  const uint32_t limit = std::min(size_of(source) - from, size_of(wanted));
  int score = 0;
  for (uint32_t i = 0; i < limit && score > best.score - kGiveUpBelow; ++i) {
    score += source[from + i] == wanted[i] ? 1 : -1;
    if (score > best.score) best = {from, i + 1, score};
  }
  return best;
}

Match best_match(View source, std::span<const Index> indices, View wanted, uint32_t aligned) {
  constexpr int kLongEnough = 4096;
  Match best = extend(source, aligned, wanted);
  best.score += kBonusForStaying;
  for (const Index& index : indices) {
    uint32_t candidate = index.first(wanted);
    for (int i = 0; i < kCandidatesTried && candidate != kNowhere && best.score < kLongEnough;
         ++i) {
      const Match match = extend(source, candidate, wanted);
      if (match.score > best.score) best = match;
      candidate = index.next(candidate);
    }
  }
  return best;
}

}  // namespace

std::vector<Copy> find_copies(View source, View target) {
  const Index indices[] = {Index(source, kLongKeyLength), Index(source, kKeyLength)};
  std::vector<Copy> copies;
  uint32_t alignment = 0;  // source less target, modulo 2^32
  for (uint32_t at = 0; at < target.size();) {
    const Match match = best_match(source, indices, target.subspan(at), at + alignment);
    if (match.score < kLeastScore) {
      ++at;
      continue;
    }
    copies.push_back({match.source, at, match.length});
    alignment = match.source - at;
    at += match.length;
  }
  return copies;
}

std::vector<Copy> joined(const std::vector<Copy>& copies, uint32_t gap) {
  std::vector<Copy> result;
  for (const Copy& copy : copies) {
    Copy* const last = result.empty() ? nullptr : &result.back();
    if (last && copy.source - copy.target == last->source - last->target &&
        copy.target - last->target_end() <= gap) {
      last->length = copy.target_end() - last->target;
    } else {
      result.push_back(copy);
    }
  }
  return result;
}

}  // namespace delta_maker
