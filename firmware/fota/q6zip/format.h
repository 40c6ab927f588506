// The sizes, records and limits of a q6zip segment. docs/q6zip.md describes the layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "util/bytes.h"

namespace q6zip {

constexpr size_t kWordSize = 4;
constexpr unsigned kWordBits = 32;
constexpr size_t kPageSize = 4096;
constexpr size_t kPageWords = kPageSize / kWordSize;

using Page = std::array<uint8_t, kPageSize>;

// The zeros that bring `size` up to whole pages.
constexpr size_t padding_after(size_t size) { return (kPageSize - size % kPageSize) % kPageSize; }

// Bytes seen as little-endian words.
class Words {
 public:
  explicit Words(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  Words(const Page& page) : bytes_(page) {}

  size_t size() const { return bytes_.size() / kWordSize; }
  uint32_t operator[](size_t index) const {
    return *util::ByteReader(bytes_.subspan(index * kWordSize, kWordSize)).le32();
  }
  Words first(size_t count) const { return Words(bytes_.first(count * kWordSize)); }
  Words from(size_t index) const { return Words(bytes_.subspan(index * kWordSize)); }

 private:
  std::span<const uint8_t> bytes_;
};

inline void set_word(std::span<uint8_t> bytes, size_t index, uint32_t word) {
  util::ByteWriter(bytes.subspan(index * kWordSize, kWordSize)).le32(word);
}

// The field widths and the chunking that all pages of a segment share.
struct Parameters {
  uint16_t dictionary1_bits;
  uint16_t dictionary2_bits;
  uint16_t lookback_bits;
  uint16_t chunked_blocks;  // This many blocks, from the first, are cut into chunks.
  uint16_t splits;          // A chunked block has one chunk more than it has splits.

  bool widths_valid() const;
  bool chunking_valid() const;

  // These need valid widths.
  size_t dictionary1_words() const { return size_t{1} << dictionary1_bits; }
  size_t dictionary2_words() const { return size_t{1} << dictionary2_bits; }
  size_t dictionary_words() const { return dictionary1_words() + dictionary2_words(); }
  size_t window() const { return size_t{1} << lookback_bits; }
};

// The segment's header holds an algorithm version; its description holds a page version.
constexpr uint16_t kAlgorithmVersion6 = 0x0600;
constexpr uint16_t kPageVersion6 = 6;
constexpr uint16_t kPageVersion7 = 7;

// Whether a zero word follows the address table, which puts the blocks on an 8-byte boundary.
constexpr bool has_alignment_word(uint16_t algorithm_version, uint16_t block_count) {
  return algorithm_version == 0 && block_count % 2 == 0;
}

constexpr size_t kReservedField = 2;

// Tells the decompressor where a segment lies and how it is coded.
struct SegmentDescription {
  static constexpr size_t kSize = 24;
  static SegmentDescription parse(std::span<const uint8_t, kSize> record);

  uint32_t start;
  uint32_t length;
  uint16_t page_version;
  Parameters parameters;
};

// A SHA-256 in lowercase hexadecimal, and a terminator, which the metadata does not store.
constexpr size_t kDigestDigits = 64;
using DigestText = std::array<char, kDigestDigits + 1>;

// Heads the compressor's input.
struct Metadata {
  static constexpr size_t kSize = 90;
  static constexpr size_t kReservedHead = 10;
  static Metadata parse(std::span<const uint8_t, kSize> record);

  Parameters parameters;
  DigestText expected_digest;
  uint16_t block_count;
  uint16_t algorithm_version;
};

// A chunk may only end after a word in which these two bits are equal.
constexpr uint32_t kBoundaryBits = 0x0000C000;

// One header word of a chunked block: how long a chunk is, and where the next one starts.
struct Split {
  static Split unpack(uint32_t word);
  // Nothing if the chunk's length is too far from its nominal one for the field.
  std::optional<uint32_t> pack() const;

  // The first chunk is only the first few words; the others share the page about evenly.
  static int nominal_words(size_t chunk, size_t splits) {
    return chunk == 0 ? 0 : static_cast<int>(kPageWords / splits);
  }

  int extra_words;        // The chunk's words beyond the nominal number.
  unsigned advance;       // Stream words from this chunk's first to the next chunk's first.
  unsigned bits_in_word;  // The next chunk owns this many top bits of its first word.
  int distance;           // The back-reference in force as the next chunk starts.
};

}  // namespace q6zip
