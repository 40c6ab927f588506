// Lays chosen instructions out as a version 6 or a version 7 block.
#pragma once

#include "fota/q6zip/bit_stream.h"
#include "fota/q6zip/instructions.h"

namespace q6zip {

// Room for a compressed page, which can be longer than the page.
using Block = std::array<uint8_t, 5120>;
// Where version 7 gathers its bitstream until the number of literals ahead of it is known.
using StreamBuffer = std::array<uint8_t, 1024 * kWordSize>;

// An instruction and its operands.
struct Step {
  Instruction instruction;
  uint32_t word;         // What it produces; the patch or the literal comes from here.
  uint32_t operand = 0;  // An index or a negated distance.
};

class Version6Writer {
 public:
  // Leaves room at the start of the block for a header of `splits` words.
  Version6Writer(const Parameters& parameters, size_t splits, Block& block);

  void put(const Step& step);

  // Closes a chunk of `words` words. Fails if its header word cannot express that length.
  [[nodiscard]] bool split(size_t words);

  // Returns the block's size, or nothing if it did not fit.
  std::optional<size_t> finish();

 private:
  void put_end();

  const Parameters& parameters_;
  Block& block_;
  BitWriter stream_;
  size_t chunk_ = 0;
  size_t chunk_first_word_ = 0;
  size_t header_size_;
};

class Version7Writer {
 public:
  Version7Writer(const Parameters& parameters, StreamBuffer& stream_buffer, Block& block);

  void put(const Step& step);

  // Returns the block's size, or nothing if it did not fit.
  std::optional<size_t> finish();

 private:
  void put_head(const Instruction& instruction);
  void put_rest_of_code(const Instruction& instruction);

  const Parameters& parameters_;
  StreamBuffer& stream_buffer_;
  Block& block_;
  BitWriter stream_;
  BitWriter literals_;
  std::optional<Step> queued_;
};

}  // namespace q6zip
