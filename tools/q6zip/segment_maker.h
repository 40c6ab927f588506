// Makes q6zip segments, with everything that an update package needs to patch one into another.
#pragma once

#include <optional>
#include <vector>

#include "fota/q6zip/format.h"

namespace q6zip {

struct Recipe {
  uint16_t algorithm_version;
  Parameters parameters;
};

constexpr Recipe kVersion6Chunked{kAlgorithmVersion6,
                                  {.dictionary1_bits = 8,
                                   .dictionary2_bits = 10,
                                   .lookback_bits = 8,
                                   .chunked_blocks = 4,
                                   .splits = 4}};
constexpr Recipe kVersion7{0x0700,
                           {.dictionary1_bits = 8, .dictionary2_bits = 10, .lookback_bits = 8}};

// An update's delta leads from the old segment's `expanded` to the new one's `compressor_input`.
struct Segment {
  // The record that lets the decompressor find `compressed` at `start` in its source.
  std::vector<uint8_t> description(uint32_t start) const;

  Recipe recipe;
  std::vector<uint8_t> compressed;        // As it lies in flash.
  std::vector<uint8_t> expanded;          // What the decompressor makes of that.
  std::vector<uint8_t> compressor_input;  // What the compressor makes it from.
};

// The dictionaries are the code's most frequent words; its last page is completed with zeros.
// Gives nothing if the recipe is out of bounds or asks for chunks in version 7, which could not be
// read back, or if a page cannot be coded with it.
std::optional<Segment> make_segment(util::Bytes code, const Recipe& recipe);

}  // namespace q6zip
