// Bit fields of up to 32 bits in little-endian words, lowest bit first. Neither class leaves its
// buffer: running past the end is remembered, so that a page is checked once and not per field.
#pragma once

#include "fota/q6zip/format.h"

namespace q6zip {

constexpr uint32_t low_bits(uint64_t value, unsigned count) {
  return static_cast<uint32_t>(value & ((uint64_t{1} << count) - 1));
}

class BitReader {
 public:
  explicit BitReader(Words words, size_t first_bit = 0) : words_(words), position_(first_bit) {}

  // Bits beyond the end read as zeros.
  uint32_t peek(unsigned count) const {
    const size_t index = position_ / kWordBits;
    const uint64_t pair = word_at(index) | word_at(index + 1) << kWordBits;
    return low_bits(pair >> position_ % kWordBits, count);
  }

  void skip(unsigned count) { position_ += count; }

  uint32_t take(unsigned count) {
    const uint32_t value = peek(count);
    skip(count);
    return value;
  }

  bool overran() const { return position_ > words_.size() * kWordBits; }

 private:
  uint64_t word_at(size_t index) const { return index < words_.size() ? words_[index] : 0; }

  Words words_;
  size_t position_;
};

class BitWriter {
 public:
  explicit BitWriter(std::span<uint8_t> buffer) : buffer_(buffer) {}

  void put(uint32_t value, unsigned count) {
    pending_ |= uint64_t{low_bits(value, count)} << pending_bits_;
    pending_bits_ += count;
    if (pending_bits_ < kWordBits) return;
    ++words_;
    if (!overran()) set_word(buffer_, words_ - 1, static_cast<uint32_t>(pending_));
    pending_ >>= kWordBits;
    pending_bits_ -= kWordBits;
  }

  void complete_word() {
    if (pending_bits_ != 0) put(0, free_bits());
  }

  void pad_to_even_words() {
    complete_word();
    if (words_ % 2 != 0) put(0, kWordBits);
  }

  size_t words() const { return words_; }  // Completed ones.
  size_t size() const { return words_ * kWordSize; }
  unsigned free_bits() const { return kWordBits - pending_bits_; }  // In the current word.
  bool overran() const { return size() > buffer_.size(); }

 private:
  std::span<uint8_t> buffer_;
  size_t words_ = 0;
  uint64_t pending_ = 0;
  unsigned pending_bits_ = 0;
};

}  // namespace q6zip
