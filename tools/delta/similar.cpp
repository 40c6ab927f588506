// Copies that follow one alignment of source and target for as long as it explains most bytes.
//
// Two releases of a program differ all through their code by a few bytes of each instruction that
// reaches across moved code, while the rest stays in place. An exact match ends at each such byte,
// so the longest exact match at each target offset (found in a suffix array of the source) only
// proposes alignments; a copy keeps its alignment until another one matches clearly more bytes
// ahead, and then each of the two is stretched over the bytes in between for as long as at least
// half of them still agree.
#include <algorithm>
#include <numeric>

#include "delta/encoding.h"
#include "delta/matcher.h"

namespace delta_maker {
namespace {

// A new alignment must match this many bytes more than the current one, over the same stretch.
constexpr uint32_t kBetterBy = 8;

// The source's suffixes in ascending order, sorted by doubling the length of the prefix compared:
// only the groups still tied are sorted again, by the rank of the suffix half a prefix further on.
class SuffixSorter {
 public:
  explicit SuffixSorter(View source) : suffixes_(source.size()), rank_(source.size()) {
    const uint32_t size = size_of(source);
    std::iota(suffixes_.begin(), suffixes_.end(), 0);
    std::vector<Group> tied;
    if (size != 0)
      sort_group(
          {0, size}, [&](uint32_t at) { return first_bytes(source, at); }, tied);
    for (uint32_t prefix = kFirstBytes; !tied.empty(); prefix *= 2) {
      std::vector<Group> still_tied;
      const auto rank_further_on = [&](uint32_t at) -> int64_t {
        return at + prefix < size ? int64_t{rank_[at + prefix]} : -1;
      };
      for (const Group& group : tied) sort_group(group, rank_further_on, still_tied);
      tied = std::move(still_tied);
    }
  }

  std::vector<uint32_t> suffixes() && { return std::move(suffixes_); }

 private:
  struct Group {
    uint32_t begin, end;
  };

  // The first round compares this many bytes at once; a suffix that ends sooner comes first.
  static constexpr uint32_t kFirstBytes = 4;
  static int64_t first_bytes(View source, uint32_t at) {
    constexpr int64_t kValues = 257;  // a byte, or none
    int64_t key = 0;
    for (uint32_t i = 0; i < kFirstBytes; ++i) {
      key = key * kValues + (at + i < source.size() ? source[at + i] + 1 : 0);
    }
    return key;
  }

  // The keys of a group are all read before any of its ranks changes. A rank read from a group
  // that was sorted earlier in the same round orders by a longer prefix, which refines the order.
  void sort_group(Group group, const auto& key, std::vector<Group>& tied) {
    keyed_.clear();
    for (uint32_t i = group.begin; i < group.end; ++i) {
      keyed_.emplace_back(key(suffixes_[i]), suffixes_[i]);
    }
    // Stable, and by the key alone: a merge has no inputs on which it turns quadratic.
    std::ranges::stable_sort(keyed_, {}, &std::pair<int64_t, uint32_t>::first);
    for (uint32_t first = 0; first < keyed_.size();) {
      uint32_t last = first + 1;
      while (last < keyed_.size() && keyed_[last].first == keyed_[first].first) ++last;
      for (uint32_t i = first; i < last; ++i) {
        suffixes_[group.begin + i] = keyed_[i].second;
        rank_[keyed_[i].second] = group.begin + last - 1;
      }
      if (last - first > 1) tied.push_back({group.begin + first, group.begin + last});
      first = last;
    }
  }

  std::vector<uint32_t> suffixes_;
  std::vector<uint32_t> rank_;  // the last place of its group in `suffixes_`
  std::vector<std::pair<int64_t, uint32_t>> keyed_;
};

uint32_t common_length(View a, View b) {
  const size_t limit = std::min(a.size(), b.size());
  return static_cast<uint32_t>(std::mismatch(a.begin(), a.begin() + limit, b.begin()).first -
                               a.begin());
}

struct Found {
  uint32_t source = 0;
  uint32_t length = 0;
};

// The sorted suffixes, and where those that begin with each pair of bytes lie among them: a search
// starts there, a dozen steps shorter and as many cache misses fewer.
class SuffixIndex {
 public:
  explicit SuffixIndex(View source)
      : source_(source), suffixes_(SuffixSorter(source).suffixes()), pairs_(kPairs, {1, 0}) {
    for (uint32_t place = 0; place < suffixes_.size(); ++place) {
      if (suffixes_[place] + 1 >= source.size()) continue;  // a single byte has no pair
      Range& range = pairs_[pair_at(source.subspan(suffixes_[place]))];
      if (range.first > range.last) range.first = place;
      range.last = place;
    }
  }

  // The longest exact match of the start of `wanted` anywhere in the source. Every suffix between
  // the two ends of the search begins with as many bytes of `wanted` as both ends do, so those are
  // not compared again.
  Found longest_match(View wanted) const {
    Range range{0, size_of(suffixes_) - 1};
    if (wanted.size() >= 2 && pairs_[pair_at(wanted)].first <= pairs_[pair_at(wanted)].last) {
      range = pairs_[pair_at(wanted)];
    }
    uint32_t low = range.first, high = range.last;
    uint32_t low_common = common_from(low, 0, wanted), high_common = common_from(high, 0, wanted);
    while (high - low > 1) {
      const uint32_t middle = low + (high - low) / 2;
      const uint32_t common = common_from(middle, std::min(low_common, high_common), wanted);
      const View suffix = source_.subspan(suffixes_[middle]);
      const bool below =
          common == suffix.size() || (common < wanted.size() && suffix[common] < wanted[common]);
      (below ? low : high) = middle;
      (below ? low_common : high_common) = common;
    }
    return high_common > low_common ? Found{suffixes_[high], high_common}
                                    : Found{suffixes_[low], low_common};
  }

 private:
  static constexpr size_t kPairs = 1 << 16;
  struct Range {
    uint32_t first, last;  // empty while first is above last
  };

  static size_t pair_at(View bytes) { return size_t{bytes[0]} << 8 | bytes[1]; }

  uint32_t common_from(uint32_t place, uint32_t known, View wanted) const {
    const View suffix = source_.subspan(suffixes_[place]);
    return known + common_length(suffix.subspan(known), wanted.subspan(known));
  }

  View source_;
  std::vector<uint32_t> suffixes_;
  std::vector<Range> pairs_;
};

// How far from `target_start` the alignment with `source_start` explains the most bytes, with each
// byte that agrees counting one and each other byte minus one; `backwards` reads the bytes before
// both starts instead.
uint32_t stretch(View source, View target, uint32_t source_start, uint32_t target_start,
                 uint32_t limit, bool backwards) {
  int64_t score = 0, best_score = 0;
  uint32_t best = 0;
  for (uint32_t i = 1; i <= limit; ++i) {
    const uint32_t s = backwards ? source_start - i : source_start + i - 1;
    const uint32_t t = backwards ? target_start - i : target_start + i - 1;
    if (s >= source.size()) break;
    score += source[s] == target[t] ? 1 : -1;
    if (score > best_score) best_score = score, best = i;
  }
  return best;
}

class Scanner {
 public:
  Scanner(View source, View target) : source_(source), target_(target), index_(source) {}

  std::vector<Copy> copies() {
    if (source_.empty()) return {};
    uint32_t length = 0;
    for (uint32_t scan = 0; scan < target_.size();) {
      const Found found = next_alignment(scan, length);
      length = found.length;
      if (scan == target_.size() || found.length != agreeing_) {
        close_copy(scan, found.source);
      }
    }
    return std::move(copies_);
  }

 private:
  bool agrees(uint32_t target_at) const {
    const uint64_t source_at = uint64_t{target_at} + offset_;
    return source_at < source_.size() && source_[source_at] == target_[target_at];
  }

  // Walks on from `scan` + `length` to where an exact match beats the current alignment.
  Found next_alignment(uint32_t& scan, uint32_t length) {
    agreeing_ = 0;
    uint32_t counted = scan += length;
    Found found;
    for (; scan < target_.size(); ++scan) {
      found = index_.longest_match(target_.subspan(scan));
      for (; counted < scan + found.length; ++counted) agreeing_ += agrees(counted);
      if ((found.length == agreeing_ && found.length != 0) ||
          found.length > agreeing_ + kBetterBy) {
        break;
      }
      if (agrees(scan)) --agreeing_;
    }
    return found;
  }

  // Ends the copy on the current alignment before target offset `scan`, where one at `source`
  // begins.
  void close_copy(uint32_t scan, uint32_t source) {
    const uint32_t limit = scan - last_target_;
    uint32_t forward = stretch(source_, target_, last_source_, last_target_, limit, false);
    uint32_t backward = scan == target_.size() ? 0
                                               : stretch(source_, target_, source, scan,
                                                         std::min(limit, source), true);
    if (forward + backward > limit) split_overlap(scan, source, forward, backward);
    if (forward != 0) copies_.push_back({last_source_, last_target_, forward});
    last_target_ = scan - backward;
    last_source_ = source - backward;
    offset_ = int64_t{source} - scan;
  }

  // Where both stretches claim the same bytes, the cut goes where the first explains the most.
  void split_overlap(uint32_t scan, uint32_t source, uint32_t& forward, uint32_t& backward) const {
    const uint32_t overlap = forward + backward - (scan - last_target_);
    const uint32_t from = last_target_ + forward - overlap;
    int64_t score = 0, best_score = 0;
    uint32_t best = 0;
    for (uint32_t i = 0; i < overlap; ++i) {
      const uint32_t t = from + i;
      score += target_[t] == source_[last_source_ + forward - overlap + i];
      score -= target_[t] == source_[source - backward + i];
      if (score > best_score) best_score = score, best = i + 1;
    }
    forward += best - overlap;
    backward -= best;
  }

  View source_;
  View target_;
  SuffixIndex index_;
  std::vector<Copy> copies_;
  uint32_t last_source_ = 0;
  uint32_t last_target_ = 0;
  int64_t offset_ = 0;  // source less target, on the current alignment
  uint32_t agreeing_ = 0;
};

}  // namespace

std::vector<Copy> find_similar_copies(View source, View target) {
  return Scanner(source, target).copies();
}

}  // namespace delta_maker
