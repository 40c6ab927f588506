/*
 * Turns fixed-size records into structs, and packs or unpacks the header word of a chunk. Fields
 * are taken in the order in which they lie in the record, so moving one read shifts those after
 * it.
 */
#include "fota/q6zip/format.h"

#include <algorithm>

namespace q6zip {
namespace {

// Wider fields would make a reference longer than the word it replaces.
constexpr unsigned kMaxFieldBits = 16;

// The records have fixed sizes, so every field is there.
Parameters parse_parameters(util::ByteReader& in) {
  // Braces evaluate their initializers from left to right, which ties these reads to the record's
  // order.
  return {.dictionary1_bits = *in.le16(),
          .dictionary2_bits = *in.le16(),
          .lookback_bits = *in.le16(),
          .chunked_blocks = *in.le16(),
          .splits = *in.le16()};
}

struct BitField {
  unsigned shift;
  unsigned width;

  uint32_t mask() const { return (1u << width) - 1; }
  uint32_t place(uint32_t value) const { return (value & mask()) << shift; }
  unsigned get(uint32_t word) const { return word >> shift & mask(); }
  // Moves the field to the top of the word so that its highest bit becomes the sign, then back
  // down. In the ten-bit back-reference, 0x3FF comes out as -1, a distance of 1.
  int get_signed(uint32_t word) const {
    return static_cast<int32_t>(word << (kWordBits - shift - width)) >> (kWordBits - width);
  }
};

constexpr BitField kBackReference{0, 10};
constexpr BitField kBitsInWord{10, 6};
constexpr BitField kAdvance{16, 10};
constexpr BitField kExtraWords{26, 6};

}  // namespace

bool Parameters::widths_valid() const {
  return std::max({dictionary1_bits, dictionary2_bits, lookback_bits}) <= kMaxFieldBits;
}

bool Parameters::chunking_valid() const {
  return chunked_blocks == 0 || (splits > 0 && splits < kPageWords);
}

SegmentDescription SegmentDescription::parse(std::span<const uint8_t, kSize> record) {
  util::ByteReader in(record);
  SegmentDescription description{.start = *in.le32(), .length = *in.le32()};
  in.skip(kReservedField);
  description.page_version = *in.le16();
  description.parameters = parse_parameters(in);
  return description;
}

Metadata Metadata::parse(std::span<const uint8_t, kSize> record) {
  util::ByteReader in(record);
  in.skip(kReservedHead);
  Metadata metadata{.parameters = parse_parameters(in)};
  // Copies 64 digits; the last element stays zero from the initialization and ends the text.
  util::as_text(*in.take(kDigestDigits)).copy(metadata.expected_digest.data(), kDigestDigits);
  in.skip(kReservedField);
  metadata.block_count = *in.le16();
  metadata.algorithm_version = *in.le16();
  return metadata;
}

Split Split::unpack(uint32_t word) {
  return {.extra_words = kExtraWords.get_signed(word),
          .advance = kAdvance.get(word),
          .bits_in_word = kBitsInWord.get(word),
          .distance = -kBackReference.get_signed(word)};
}

std::optional<uint32_t> Split::pack() const {
  const uint32_t word = kExtraWords.place(extra_words) | kAdvance.place(advance) |
                        kBitsInWord.place(bits_in_word) | kBackReference.place(-distance);
  // Six signed bits hold -32 to 31. An extra_words of 32 is stored as 100000 and reads back as
  // -32, so nothing is returned.
  if (kExtraWords.get_signed(word) != extra_words) return std::nullopt;
  return word;
}

}  // namespace q6zip
