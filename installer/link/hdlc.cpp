#include "installer/link/hdlc.h"

#include <array>

namespace wzk {
namespace {

constexpr uint8_t kEscape = 0x7D;
constexpr uint8_t kEscapeMask = 0x20;

constexpr auto kCrcTable = [] {
  constexpr uint16_t kReflectedPolynomial = 0x8408;
  std::array<uint16_t, 256> table{};
  for (size_t byte = 0; byte < table.size(); ++byte) {
    auto crc = static_cast<uint16_t>(byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>(crc & 1 ? crc >> 1 ^ kReflectedPolynomial : crc >> 1);
    }
    table[byte] = crc;
  }
  return table;
}();

}  // namespace

uint16_t diagCrc16(ByteSpan bytes) {
  uint16_t crc = 0xFFFF;
  for (const uint8_t byte : bytes) crc = crc >> 8 ^ kCrcTable[(crc ^ byte) & 0xFF];
  return static_cast<uint16_t>(~crc);
}

bool checkFrameCrc(ByteSpan frame) {
  if (frame.size() < kFrameCheckSize) return false;
  const size_t size = frame.size() - kFrameCheckSize;
  return diagCrc16(frame.first(size)) == le16_at(frame, size);
}

Bytes hdlcEscape(ByteSpan bytes) {
  Bytes escaped(2 * bytes.size());
  uint8_t* out = escaped.data();
  for (const uint8_t byte : bytes) {
    const bool special = byte == kFlag || byte == kEscape;
    if (special) *out++ = kEscape;
    *out++ = special ? byte ^ kEscapeMask : byte;
  }
  escaped.resize(static_cast<size_t>(out - escaped.data()));
  return escaped;
}

Bytes hdlcUnescape(ByteSpan bytes) {
  Bytes plain;
  plain.reserve(bytes.size());
  bool escaped = false;
  for (const uint8_t byte : bytes) {
    if (escaped || byte != kEscape) plain.push_back(escaped ? byte ^ kEscapeMask : byte);
    escaped = !escaped && byte == kEscape;
  }
  return plain;
}

Bytes encode_frame(ByteSpan payload) {
  Bytes frame = hdlcEscape(Packet().raw(payload).le16(diagCrc16(payload)).bytes());
  frame.push_back(kFlag);
  return frame;
}

}  // namespace wzk
