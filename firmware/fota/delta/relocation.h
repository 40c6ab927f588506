// Code-address adjustment. When code moves, the branches and pointers that lead into it change by
// the same amount; the engine predicts those changes so that the delta need not carry them.
#pragma once

#include "fota/delta/stream.h"

namespace fota::delta {

class Relocation {
 public:
  // Reads the table at the start of the diff stream.
  Status read(Allocator& ram, Stream& in);

  // Adjusts `code`, which was copied from offset `source` and will stand at offset `target`.
  void adjust(MutableBytes code, uint32_t source, uint32_t target) const;

  struct MovedBlock {
    uint32_t target;
    uint32_t source;
    uint32_t length;
  };

  struct Region {
    uint8_t mode;
    uint8_t table_count;
    uint32_t begin;  // target offsets
    uint32_t end;
    uint32_t base;  // the address of offset 0
    std::span<std::span<MovedBlock>> tables;
  };

 private:
  std::span<Region> regions_;
};

}  // namespace fota::delta
