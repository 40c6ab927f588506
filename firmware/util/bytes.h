// Bounded reading and writing of stored and wire formats, field by field.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace util {

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

inline Bytes as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The text in a fixed-width field, which has no terminator when the text fills it.
inline std::string_view field_text(Bytes field) {
  const std::string_view text = as_text(field);
  return text.substr(0, text.find('\0'));
}

// A read that does not fit gives nothing and consumes nothing.
class ByteReader;

// The little-endian word at `offset`, or `missing` when the bytes end before the word does.
constexpr uint32_t le32_at(Bytes bytes, size_t offset, uint32_t missing = 0);

// How many blocks of `block_size` bytes it takes to hold `size` bytes.
constexpr uint64_t blocks_for(uint64_t size, uint32_t block_size) {
  return (size + block_size - 1) / block_size;
}

class ByteReader {
 public:
  constexpr explicit ByteReader(Bytes bytes) : rest_(bytes) {}

  constexpr size_t remaining() const { return rest_.size(); }
  constexpr bool empty() const { return rest_.empty(); }
  constexpr Bytes rest() const { return rest_; }

  constexpr std::optional<Bytes> take(size_t count) {
    if (count > rest_.size()) return std::nullopt;
    const Bytes taken = rest_.first(count);
    rest_ = rest_.subspan(count);
    return taken;
  }
  constexpr bool skip(size_t count) { return take(count).has_value(); }

  // An unsigned number of `width` bytes.
  template <std::unsigned_integral T>
  constexpr std::optional<T> le(size_t width = sizeof(T)) {
    const auto field = take(width);
    if (!field) return std::nullopt;
    return fold<T>(field->rbegin(), field->rend());
  }
  template <std::unsigned_integral T>
  constexpr std::optional<T> be(size_t width = sizeof(T)) {
    const auto field = take(width);
    if (!field) return std::nullopt;
    return fold<T>(field->begin(), field->end());
  }

  constexpr std::optional<uint8_t> u8() { return le<uint8_t>(); }
  constexpr std::optional<uint16_t> le16() { return le<uint16_t>(); }
  constexpr std::optional<uint32_t> le32() { return le<uint32_t>(); }
  constexpr std::optional<uint64_t> le64() { return le<uint64_t>(); }
  constexpr std::optional<uint16_t> be16() { return be<uint16_t>(); }
  constexpr std::optional<uint32_t> be24() { return be<uint32_t>(3); }
  constexpr std::optional<uint32_t> be32() { return be<uint32_t>(); }
  constexpr std::optional<uint64_t> be64() { return be<uint64_t>(); }

 private:
  template <typename T, typename Iterator>
  static constexpr T fold(Iterator most_significant, Iterator end) {
    uint64_t value = 0;
    for (; most_significant != end; ++most_significant) value = value << 8 | *most_significant;
    return static_cast<T>(value);
  }

  Bytes rest_;
};

// A write that does not fit is dropped, as are all after it: write a whole record, then ask ok().
class ByteWriter {
 public:
  constexpr explicit ByteWriter(MutableBytes buffer) : buffer_(buffer) {}

  constexpr bool ok() const { return ok_; }
  constexpr size_t size() const { return size_; }
  constexpr size_t remaining() const { return buffer_.size() - size_; }
  constexpr MutableBytes written() const { return buffer_.first(size_); }

  // The next `count` bytes, for the caller to fill now or later; empty when they do not fit.
  constexpr MutableBytes reserve(size_t count) {
    ok_ = ok_ && count <= remaining();
    if (!ok_) return {};
    size_ += count;
    return buffer_.subspan(size_ - count, count);
  }

  constexpr ByteWriter& bytes(Bytes source) {
    const MutableBytes field = reserve(source.size());
    std::copy_n(source.begin(), field.size(), field.begin());
    return *this;
  }
  ByteWriter& text(std::string_view source) { return bytes(as_bytes(source)); }
  constexpr ByteWriter& fill(uint8_t value, size_t count) {
    for (uint8_t& byte : reserve(count)) byte = value;
    return *this;
  }

  // The low `width` bytes of a number.
  constexpr ByteWriter& le(uint64_t value, size_t width) {
    const MutableBytes field = reserve(width);
    return spread(value, field.begin(), field.end());
  }
  constexpr ByteWriter& be(uint64_t value, size_t width) {
    const MutableBytes field = reserve(width);
    return spread(value, field.rbegin(), field.rend());
  }

  constexpr ByteWriter& u8(uint8_t value) { return le(value, 1); }
  constexpr ByteWriter& le16(uint16_t value) { return le(value, 2); }
  constexpr ByteWriter& le32(uint32_t value) { return le(value, 4); }
  constexpr ByteWriter& le64(uint64_t value) { return le(value, 8); }
  constexpr ByteWriter& be16(uint16_t value) { return be(value, 2); }
  constexpr ByteWriter& be24(uint32_t value) { return be(value, 3); }
  constexpr ByteWriter& be32(uint32_t value) { return be(value, 4); }
  constexpr ByteWriter& be64(uint64_t value) { return be(value, 8); }

 private:
  template <typename Iterator>
  constexpr ByteWriter& spread(uint64_t value, Iterator least_significant, Iterator end) {
    for (; least_significant != end; ++least_significant, value >>= 8) {
      *least_significant = static_cast<uint8_t>(value);
    }
    return *this;
  }

  MutableBytes buffer_;
  size_t size_ = 0;
  bool ok_ = true;
};

constexpr uint32_t le32_at(Bytes bytes, size_t offset, uint32_t missing) {
  if (offset > bytes.size()) return missing;
  return ByteReader(bytes.subspan(offset)).le32().value_or(missing);
}

}  // namespace util
