#include "fota/q6zip/block_writer.h"

namespace q6zip {
namespace {

void put_operands(const Step& step, const Parameters& parameters, BitWriter& stream) {
  const Instruction& instruction = step.instruction;
  stream.put(step.operand, operand_bits(instruction.origin, parameters));
  stream.put(instruction.patch_of(step.word), instruction.patch_bits());
}

}  // namespace

Version6Writer::Version6Writer(const Parameters& parameters, size_t splits, Block& block)
    : parameters_(parameters),
      block_(block),
      stream_(std::span(block).subspan(splits * kWordSize)),
      header_size_(splits * kWordSize) {}

void Version6Writer::put(const Step& step) {
  stream_.put(step.instruction.code, step.instruction.code_bits);
  put_operands(step, parameters_, stream_);
  if (step.instruction == kLiteral) stream_.put(step.word, kWordBits);
}

bool Version6Writer::split(size_t words) {
  put_end();
  const Split split{
      .extra_words = static_cast<int>(words) - Split::nominal_words(chunk_, parameters_.splits),
      .advance = static_cast<unsigned>(stream_.words() - chunk_first_word_),
      .bits_in_word = stream_.free_bits(),
      .distance = kInitialDistance};
  const auto header_word = split.pack();
  if (!header_word) return false;
  set_word(block_, chunk_++, *header_word);
  chunk_first_word_ = stream_.words();
  return true;
}

std::optional<size_t> Version6Writer::finish() {
  put_end();
  stream_.complete_word();
  if (stream_.overran()) return std::nullopt;
  return header_size_ + stream_.size();
}

void Version6Writer::put_end() {
  stream_.put(kEndOrPatchByte2.code, kEndOrPatchByte2.code_bits);
  if (parameters_.chunked_blocks != 0) stream_.put(kEndPatch, kEndOrPatchByte2.patch_bits());
}

Version7Writer::Version7Writer(const Parameters& parameters, StreamBuffer& stream_buffer,
                               Block& block)
    : parameters_(parameters),
      stream_buffer_(stream_buffer),
      block_(block),
      stream_(stream_buffer),
      literals_(block) {
  literals_.put(0, kWordBits);  // Their count, filled in at the end.
}

void Version7Writer::put(const Step& step) {
  put_head(step.instruction);
  queued_ = step;
  if (step.instruction == kLiteral) literals_.put(step.word, kWordBits);
}

std::optional<size_t> Version7Writer::finish() {
  put_head(kEndOrPatchByte2);
  put_rest_of_code(kEndOrPatchByte2);
  stream_.pad_to_even_words();
  literals_.pad_to_even_words();

  const size_t size = literals_.size() + stream_.size();
  if (stream_.overran() || size > block_.size()) return std::nullopt;
  set_word(block_, 0, literals_.words() - 1);
  std::copy_n(stream_buffer_.begin(), stream_.size(), block_.begin() + literals_.size());
  return size;
}

// The head of a code runs one instruction ahead: what the previous one still owes follows it.
void Version7Writer::put_head(const Instruction& instruction) {
  stream_.put(instruction.code, instruction.head_bits());
  if (!queued_) return;
  put_rest_of_code(queued_->instruction);
  put_operands(*queued_, parameters_, stream_);
}

void Version7Writer::put_rest_of_code(const Instruction& instruction) {
  stream_.put(instruction.code >> instruction.head_bits(),
              instruction.code_bits - instruction.head_bits());
}

}  // namespace q6zip
