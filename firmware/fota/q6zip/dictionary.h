// Finds a word's index in one of the segment's two dictionaries.
#pragma once

#include "fota/q6zip/format.h"

namespace q6zip {

class Dictionary {
 public:
  // `words` holds a power of two of entries; `order` is room for as many indexes.
  Dictionary(Words words, std::span<uint16_t> order);

  std::optional<uint32_t> find(uint32_t word) const;

 private:
  Words words_;
  std::span<uint16_t> order_;  // Index 0, then the other indexes by ascending word.
};

}  // namespace q6zip
