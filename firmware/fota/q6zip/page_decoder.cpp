/*
 * Decodes a compressed block into one page, in any of three layouts. Each layout sets up bit
 * readers over the block and feeds instructions to a page builder, which tracks the words written
 * so far and the distance in force. Because every instruction adds one word, the builder's count
 * both bounds the loops and limits how far back a reference may reach. Overruns are tested after
 * the loops, not at each read.
 */
#include "fota/q6zip/page_decoder.h"

#include "fota/q6zip/bit_stream.h"
#include "fota/q6zip/instructions.h"

namespace q6zip {
namespace {

// The codes form a complete prefix code, so any seven bits start with exactly one of them.
constexpr auto kInstructionIndex = [] {
  std::array<uint8_t, 1 << kMaxCodeBits> table{};
  for (size_t index = 0; index < std::size(kInstructions); ++index) {
    const Instruction& instruction = kInstructions[index];
    // Fills every seven-bit value whose low bits are the code. The literal's 011 takes 3, 11, 19
    // and so on, 16 entries in all.
    for (size_t bits = instruction.code; bits < table.size(); bits += 1u << instruction.code_bits) {
      table[bits] = index;
    }
  }
  return table;
}();

const Instruction& instruction_starting(uint32_t bits) {
  return kInstructions[kInstructionIndex[bits]];
}

// Carries out instructions, appending their words to a page.
class PageBuilder {
 public:
  PageBuilder(const Parameters& parameters, Words dictionaries, Page& page)
      : parameters_(parameters), dictionaries_(dictionaries), page_(page) {
    // A version 6 block may end before the page is full, and the rest then stays zero.
    page_.fill(0);
  }

  size_t words() const { return words_; }
  bool full() const { return words_ == kPageWords; }
  void set_distance(int distance) { distance_ = distance; }

  // The page must not be full. Fails on a reference to a word that the page does not hold yet.
  [[nodiscard]] bool execute(const Instruction& instruction, BitReader& operands,
                             BitReader& literals) {
    const uint32_t operand = operands.take(operand_bits(instruction.origin, parameters_));
    switch (instruction.origin) {
      case Origin::kLiteral:
        return append(literals.take(kWordBits));
      case Origin::kDictionary1:
        return append(dictionaries_[operand]);
      case Origin::kDictionary2:
        return append(dictionaries_[parameters_.dictionary1_words() + operand]);
      case Origin::kNewDistance:
        distance_ = static_cast<int>(parameters_.window() - operand);
        break;
      case Origin::kSameDistance:
        break;
    }
    // A chunk's header can set a distance of zero or less, and on an empty page even the initial
    // distance of 1 reaches too far.
    if (distance_ <= 0 || static_cast<size_t>(distance_) > words_) return false;
    const uint32_t earlier = Words(page_)[words_ - distance_];
    const uint32_t patch = operands.take(instruction.patch_bits());
    // With kPatchByte1, an earlier 0x12345678 and a patch of 0xAB give 0x1234AB78.
    return append((earlier & instruction.mask) | patch << instruction.patch_shift());
  }

 private:
  bool append(uint32_t word) {
    set_word(page_, words_++, word);
    return true;
  }

  const Parameters& parameters_;
  Words dictionaries_;
  Page& page_;
  size_t words_ = 0;
  int distance_ = kInitialDistance;
};

bool take_version6_end(BitReader& stream) {
  constexpr unsigned kEndBits = kEndOrPatchByte2.code_bits + kEndOrPatchByte2.patch_bits();
  constexpr uint32_t kEnd = kEndOrPatchByte2.code | kEndPatch << kEndOrPatchByte2.code_bits;
  if (stream.peek(kEndBits) != kEnd) return false;
  stream.skip(kEndBits);
  return true;
}

bool run_version6_instruction(BitReader& stream, PageBuilder& page) {
  const Instruction& instruction = instruction_starting(stream.peek(kMaxCodeBits));
  stream.skip(instruction.code_bits);
  return page.execute(instruction, stream, stream);
}

// A chunk must produce exactly the words that the header promises.
bool decode_chunk(BitReader stream, int words, PageBuilder& page) {
  for (; !take_version6_end(stream); --words) {
    if (page.full() || !run_version6_instruction(stream, page)) return false;
  }
  return words == 0 && !stream.overran();
}

uint32_t take_head(BitReader& stream) {
  // Four bits are enough to tell the head's length: unless a code of three or four bits matches,
  // the head is all four.
  return stream.take(instruction_starting(stream.peek(kMaxHeadBits)).head_bits());
}

const Instruction& take_rest_of_code(uint32_t head, BitReader& stream) {
  const uint32_t rest = stream.peek(kMaxCodeBits - kMaxHeadBits);
  const Instruction& instruction = instruction_starting(head | rest << kMaxHeadBits);
  stream.skip(instruction.code_bits - instruction.head_bits());
  return instruction;
}

}  // namespace

bool PageDecoder::decode_version6(Words block, Page& page) const {
  PageBuilder builder(parameters_, dictionaries_, page);
  BitReader stream(block);
  // A full page needs no end code: segments without chunked blocks lack its patch.
  while (!builder.full() && !take_version6_end(stream)) {
    if (!run_version6_instruction(stream, builder)) return false;
  }
  return !stream.overran();
}

bool PageDecoder::decode_version7(Words block, Page& page) const {
  // The count must leave room for its own word: of 4 words, at most 3 can be literals.
  if (block.size() == 0 || block[0] >= block.size()) return false;
  const size_t literal_count = block[0];
  BitReader literals(block.from(1).first(literal_count));
  BitReader stream(block.from(1 + literal_count));

  PageBuilder builder(parameters_, dictionaries_, page);
  uint32_t head = take_head(stream);
  while (!builder.full()) {
    // The next head lies in the stream before the rest of this code and its operands, so it must
    // be taken first.
    const uint32_t next_head = take_head(stream);
    if (!builder.execute(take_rest_of_code(head, stream), stream, literals)) return false;
    head = next_head;
  }
  // Once the page is full, the head read ahead must be 1010, the low bits of the end code.
  const bool at_end = head == low_bits(kEndOrPatchByte2.code, kMaxHeadBits);
  return at_end && !stream.overran() && !literals.overran();
}

bool PageDecoder::decode_chunked(Words block, Page& page) const {
  const size_t splits = parameters_.splits;
  if (block.size() < splits) return false;

  PageBuilder builder(parameters_, dictionaries_, page);
  size_t first_word = splits;
  BitReader stream(block, first_word * kWordBits);
  for (size_t chunk = 0; chunk < splits; ++chunk) {
    const Split split = Split::unpack(block[chunk]);
    const int words = Split::nominal_words(chunk, splits) + split.extra_words;
    if (split.bits_in_word > kWordBits || !decode_chunk(stream, words, builder)) return false;
    first_word += split.advance;
    // If the next chunk begins in word 14 and owns 5 bits of it, reading starts at bit 15 * 32 - 5
    // = 475.
    stream = BitReader(block, (first_word + 1) * kWordBits - split.bits_in_word);
    builder.set_distance(split.distance);
  }
  // The last chunk has no header word; it owes whatever the page still lacks.
  return decode_chunk(stream, static_cast<int>(kPageWords - builder.words()), builder);
}

}  // namespace q6zip
