// The instructions of a delta: which target bytes are copied from the source, which of those then
// change, and which are literal.
#pragma once

#include "fota/delta/relocation.h"
#include "fota/delta/stream.h"

namespace fota::delta {

struct CopyBlock {
  uint32_t source;
  uint32_t target;
  uint32_t length;
  uint32_t runs;  // where its run lengths begin in their stream

  uint32_t target_end() const { return target + length; }
};

class Layout {
 public:
  // All that is needed to decode from one target offset on, whatever was decoded before.
  struct Cursor {
    uint32_t offset = 0;
    uint32_t block = 0;
    uint32_t literals = 0;  // positions in the three streams
    uint32_t diffs = 0;
    uint32_t runs = 0;
    uint32_t run_left = 0;
    bool changed = false;
  };

  explicit Layout(Engine& engine) : engine_(engine) {}

  Status open(const StreamTable& streams);
  // What stands in front of the literals, if anything, is read from here before read_blocks().
  Stream& literals() { return literals_; }
  // Reads the copy blocks, which end the plan stream, and checks them against all sizes.
  Status read_blocks(Stream& plan, uint32_t source_size, uint32_t target_size);

  Cursor start() const { return start_; }
  void skip(Cursor& cursor, uint32_t end);
  // Builds the target bytes from the cursor on.
  Status decode(Cursor cursor, Source& source, MutableBytes out);

  // Calls `visit(part)` for the part of each copy block that lies between two target offsets.
  template <typename Visit>
  Status for_each_copy(uint32_t begin, uint32_t end, Visit visit) const {
    auto block = std::ranges::upper_bound(blocks_, begin, {}, &CopyBlock::target_end);
    for (; begin < end && block != blocks_.end() && block->target < end; ++block) {
      const uint32_t from = std::max(begin, block->target);
      const uint32_t to = std::min(end, block->target_end());
      QX_TRY(visit(CopyBlock{block->source + (from - block->target), from, to - from}));
    }
    return Status::kOk;
  }

 private:
  struct Offsets {
    int64_t source = 0;
    int64_t target = 0;
  };
  enum class Kind { kLiteral, kUnchanged, kChanged };
  struct Stretch {
    Kind kind;
    uint32_t length;
  };

  Status read_block(Stream& plan, Offsets& at, uint32_t source_size, uint32_t target_size);
  static void read_gap(Stream& plan, Offsets& at);
  Stretch advance(Cursor& cursor, uint32_t end);

  Engine& engine_;
  Stream literals_{engine_};
  Stream diffs_{engine_};
  Stream runs_{engine_};
  Relocation relocation_;
  std::span<CopyBlock> blocks_;
  Cursor start_;
};

}  // namespace fota::delta
