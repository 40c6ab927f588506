// Byte buffers, and the little-endian fields that every file and packet here is made of.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devkit/text.h"

namespace wzk {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

using devkit::bytes_of;

inline std::string_view text_of(ByteSpan bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// As much of the range as `bytes` holds.
inline ByteSpan slice(ByteSpan bytes, size_t offset, size_t size = SIZE_MAX) {
  offset = std::min(offset, bytes.size());
  return bytes.subspan(offset, std::min(size, bytes.size() - offset));
}

// The readers never leave the buffer: what lies beyond its end reads as zero.
inline uint8_t u8_at(ByteSpan bytes, size_t offset) {
  return offset < bytes.size() ? bytes[offset] : 0;
}

inline uint16_t le16_at(ByteSpan bytes, size_t offset) {
  return static_cast<uint16_t>(u8_at(bytes, offset) | u8_at(bytes, offset + 1) << 8);
}

inline uint32_t le32_at(ByteSpan bytes, size_t offset) {
  return le16_at(bytes, offset) | uint32_t{le16_at(bytes, offset + 2)} << 16;
}

inline int32_t signed32_at(ByteSpan bytes, size_t offset) {
  return static_cast<int32_t>(le32_at(bytes, offset));
}

// A text that ends at its first zero byte or at the end of its field.
inline std::string text_at(ByteSpan bytes, size_t offset, size_t field_size = SIZE_MAX) {
  const std::string_view field = text_of(slice(bytes, offset, field_size));
  return std::string(field.substr(0, field.find('\0')));
}

// Builds a packet field by field.
class Packet {
 public:
  Packet& u8(uint32_t value) {
    bytes_.push_back(static_cast<uint8_t>(value));
    return *this;
  }
  Packet& le16(uint32_t value) { return u8(value).u8(value >> 8); }
  Packet& le32(uint32_t value) { return le16(value).le16(value >> 16); }
  Packet& be16(uint32_t value) { return u8(value >> 8).u8(value); }
  Packet& raw(ByteSpan data) { return padded(data, data.size()); }
  Packet& text(std::string_view characters) { return raw(bytes_of(characters)); }
  Packet& terminated(std::string_view characters) { return text(characters).u8(0); }

  // A field of exactly `size` bytes, filled up with zeros.
  Packet& padded(ByteSpan data, size_t size) {
    const size_t start = bytes_.size();
    bytes_.resize(start + size);
    std::copy_n(data.begin(), std::min(size, data.size()), bytes_.data() + start);
    return *this;
  }

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace wzk
