#include "simulator/diag/wire.h"

#include <array>

namespace simulator::diag {
namespace {

constexpr char kEscapeBit = 0x20;
constexpr size_t kCheckSize = 2;

constexpr uint16_t kX25Polynomial = 0x8408;  // 0x1021, reflected.
constexpr uint16_t kGenibusPolynomial = 0x1021;

constexpr std::array<uint16_t, 256> reflected_table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t byte = 0; byte < table.size(); ++byte) {
    uint32_t value = byte;
    for (int bit = 0; bit < 8; ++bit) value = value & 1 ? value >> 1 ^ kX25Polynomial : value >> 1;
    table[byte] = static_cast<uint16_t>(value);
  }
  return table;
}

constexpr std::array<uint16_t, 256> straight_table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t byte = 0; byte < table.size(); ++byte) {
    uint32_t value = byte << 8;
    for (int bit = 0; bit < 8; ++bit) {
      value = value & 0x8000 ? value << 1 ^ kGenibusPolynomial : value << 1;
    }
    table[byte] = static_cast<uint16_t>(value);
  }
  return table;
}

constexpr auto kX25Table = reflected_table();
constexpr auto kGenibusTable = straight_table();

uint8_t byte_of(char character) { return static_cast<uint8_t>(character); }

}  // namespace

Packet& Packet::u8(uint32_t value) {
  bytes_ += static_cast<char>(value & 0xFF);
  return *this;
}

Packet& Packet::le16(uint32_t value) { return u8(value).u8(value >> 8); }

Packet& Packet::le32(uint32_t value) { return le16(value).le16(value >> 16); }

Packet& Packet::raw(ByteView bytes) {
  bytes_ += bytes;
  return *this;
}

Packet& Packet::padded(ByteView bytes, size_t size) {
  bytes_ += bytes.substr(0, size);
  bytes_.append(size - std::min(size, bytes.size()), '\0');
  return *this;
}

Packet& Packet::terminated(std::string_view text) { return raw(text).u8(0); }

std::optional<std::string> Fields::text(size_t offset) const {
  if (offset >= bytes_.size()) return std::nullopt;
  const size_t end = bytes_.find('\0', offset);
  if (end == ByteView::npos) return std::nullopt;
  return std::string(bytes_.substr(offset, end - offset));
}

ByteView Fields::from(size_t offset) const {
  return offset < bytes_.size() ? bytes_.substr(offset) : ByteView{};
}

std::optional<uint32_t> Fields::little_endian(size_t offset, size_t width) const {
  if (!has(offset, width)) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | byte_of(bytes_[offset + i]);
  return value;
}

uint16_t frame_check(ByteView bytes) {
  uint16_t value = 0xFFFF;
  for (const char byte : bytes) value = value >> 8 ^ kX25Table[(value ^ byte_of(byte)) & 0xFF];
  return static_cast<uint16_t>(~value);
}

Bytes encode_frame(ByteView payload) {
  const uint16_t check = frame_check(payload);
  const Bytes content = Packet().raw(payload).le16(check).bytes();
  Bytes frame;
  for (const char byte : content) {
    if (byte == kFlag || byte == kEscape) {
      frame += kEscape;
      frame += static_cast<char>(byte ^ kEscapeBit);
    } else {
      frame += byte;
    }
  }
  return frame += kFlag;
}

std::optional<Bytes> FrameReader::next() {
  for (;;) {
    const size_t end = pending_.find(kFlag);
    if (end == Bytes::npos) {
      if (pending_.size() > 2 * kLongestFrame) pending_.clear();
      return std::nullopt;
    }
    Bytes frame;
    bool escaped = false;
    for (const char byte : ByteView(pending_).substr(0, end)) {
      if (byte == kEscape) {
        escaped = true;
        continue;
      }
      frame += escaped ? static_cast<char>(byte ^ kEscapeBit) : byte;
      escaped = false;
    }
    pending_.erase(0, end + 1);
    // An opening flag gives an empty frame, which is no request.
    if (frame.size() <= kCheckSize || frame.size() > kLongestFrame) continue;
    const ByteView payload = ByteView(frame).substr(0, frame.size() - kCheckSize);
    const uint16_t stored = byte_of(frame[frame.size() - 2]) | byte_of(frame.back()) << 8;
    if (frame_check(payload) != stored) continue;
    frame.resize(payload.size());
    return frame;
  }
}

uint16_t cnv_check(ByteView bytes) {
  uint16_t value = 0xFFFF;
  for (const char byte : bytes) {
    value = static_cast<uint16_t>(value << 8 ^ kGenibusTable[(value >> 8 ^ byte_of(byte)) & 0xFF]);
  }
  return static_cast<uint16_t>(~value);
}

}  // namespace simulator::diag
