/*
 * Picks an instruction for each word of a page and hands the steps to a block writer, which lays
 * out the bits. The choices depend on the distance in force and on the words already passed, so
 * words go through the chooser once each, in page order. A version 6 page may be cut into chunks,
 * and writer and chooser are told of each cut before the next word; a version 7 page is coded
 * whole. Pages share the workspace and the pair bitmap, so one encoder handles one page at a time.
 */
#include "fota/q6zip/page_encoder.h"

namespace q6zip {
namespace {

using Status = EncodedPage::Status;

bool may_end_chunk(uint32_t word) {
  return (word & kBoundaryBits) == 0 || (word & kBoundaryBits) == kBoundaryBits;
}

// Marks the last word of each chunk but the final one, which always keeps the page's last word.
std::bitset<kPageWords> find_split_points(Words page, size_t wanted) {
  std::bitset<kPageWords> points;
  size_t found = 0;
  for (size_t position = 0; position + 1 < kPageWords && found < wanted; ++position) {
    // Each point is sought from its own nominal place on, however late the one before was found.
    // With 2 wanted, the first is sought from position 0 and the second from 511, giving chunks of
    // 1, 511 and 512 words at best. With 0 wanted the loop ends before this division.
    if (position + 1 >= kPageWords / wanted * found && may_end_chunk(page[position])) {
      points[position] = true;
      ++found;
    }
  }
  return points;
}

EncodedPage finished(std::optional<size_t> size) {
  return size ? EncodedPage{Status::kOk, *size} : EncodedPage{Status::kOverflow};
}

}  // namespace

// Picks the instruction for each word of a page, in order.
class PageEncoder::Chooser {
 public:
  Chooser(const PageEncoder& encoder, const Page& page)
      : encoder_(encoder),
        page_(page),
        finder_(page, encoder.parameters_.window(), encoder.workspace_.tables,
                encoder.pair_bitmap_) {}

  // The table's order is the order of preference: the first instruction that can make the word
  // wins. A word that none can make stays a literal.
  Step choose(size_t position) {
    Step step{kLiteral, page_[position]};
    for (const Instruction& instruction : kInstructions) {
      // Comes before the attempt, because a successful attempt can change the distance in force.
      if (!allowed(instruction, step.word)) continue;
      if (const auto operand = try_instruction(instruction, position)) {
        step.instruction = instruction;
        step.operand = *operand;
        break;
      }
    }
    // Must follow the search, or the word would match itself. Matched words are recorded too, for
    // later ones to refer to.
    finder_.record(position);
    return step;
  }

  // Chunks decode independently, so nothing may refer to the words before one.
  void start_chunk(size_t position) {
    finder_.forget_before(position);
    distance_ = kUnset;
  }

 private:
  static constexpr size_t kUnset = 0;

  bool allowed(const Instruction& instruction, uint32_t word) const {
    // Version 7 does without the 16-bit patch at the distance in force. Version 6 avoids a byte 2
    // patch equal to kEndPatch, which would read as the end code.
    if (!encoder_.version6_) return instruction != kSameDistanceLow16;
    return instruction != kEndOrPatchByte2 || instruction.patch_of(word) != kEndPatch;
  }

  // The operand with which the instruction produces the word, if it can.
  std::optional<uint32_t> try_instruction(const Instruction& instruction, size_t position) {
    const uint32_t word = page_[position];
    switch (instruction.origin) {
      case Origin::kSameDistance:
        if (distance_ == kUnset) return std::nullopt;
        if (((page_[position - distance_] ^ word) & instruction.mask) != 0) return std::nullopt;
        break;
      case Origin::kNewDistance: {
        const auto distance = finder_.find(position, instruction.mask);
        if (!distance) return std::nullopt;
        // Stays in force until the next new distance or chunk. The operand counts from the
        // window's far end: in a window of 16, a distance of 1 is sent as 15.
        distance_ = *distance;
        return encoder_.parameters_.window() - distance_;
      }
      case Origin::kDictionary1:
        return encoder_.dictionary1_.find(word);
      case Origin::kDictionary2:
        return encoder_.dictionary2_.find(word);
      case Origin::kLiteral:
        break;
    }
    return 0;
  }

  const PageEncoder& encoder_;
  Words page_;
  MatchFinder finder_;
  size_t distance_ = kUnset;
};

// Any algorithm version other than kAlgorithmVersion6 selects version 7 coding.
PageEncoder::PageEncoder(const Parameters& parameters, uint16_t algorithm_version,
                         Words dictionaries, std::span<uint16_t> order, Workspace& workspace,
                         PairBitmap& pair_bitmap)
    : parameters_(parameters),
      version6_(algorithm_version == kAlgorithmVersion6),
      dictionary1_(dictionaries.first(parameters.dictionary1_words()),
                   order.first(parameters.dictionary1_words())),
      dictionary2_(dictionaries.from(parameters.dictionary1_words()),
                   order.subspan(parameters.dictionary1_words())),
      workspace_(workspace),
      pair_bitmap_(pair_bitmap) {}

EncodedPage PageEncoder::encode(size_t index, const Page& page, Block& block) {
  if (!version6_) return encode_version7(page, block);
  return encode_version6(page, index < parameters_.chunked_blocks ? parameters_.splits : 0, block);
}

EncodedPage PageEncoder::encode_version6(const Page& page, size_t splits, Block& block) {
  const auto split_points = find_split_points(page, splits);
  if (split_points.count() != splits) {
    return {.status = Status::kTooFewSplits, .splits_found = split_points.count()};
  }

  Chooser chooser(*this, page);
  Version6Writer writer(parameters_, splits, block);
  size_t chunk_start = 0;
  for (size_t position = 0; position < kPageWords; ++position) {
    writer.put(chooser.choose(position));
    if (!split_points[position]) continue;
    // The writer gets the length of the chunk just ended: 1 and then 511 for splits at positions 0
    // and 511.
    if (!writer.split(position + 1 - chunk_start)) return {Status::kUnevenChunk};
    chunk_start = position + 1;
    chooser.start_chunk(chunk_start);
  }
  return finished(writer.finish());
}

EncodedPage PageEncoder::encode_version7(const Page& page, Block& block) {
  Chooser chooser(*this, page);
  Version7Writer writer(parameters_, workspace_.stream, block);
  for (size_t position = 0; position < kPageWords; ++position) writer.put(chooser.choose(position));
  return finished(writer.finish());
}

}  // namespace q6zip
