// The byte level of the diagnostic port, as the module's side sees it: HDLC-like frames with
// their check, little-endian fields, and the check of CNV files. The installer has its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace simulator::diag {

// Bytes of any value travel in strings, as the modem's NV store keeps them.
using Bytes = std::string;
using ByteView = std::string_view;

inline constexpr char kFlag = 0x7E;
inline constexpr char kEscape = 0x7D;

// A reply or a request being built.
class Packet {
 public:
  Packet& u8(uint32_t value);
  Packet& le16(uint32_t value);
  Packet& le32(uint32_t value);
  Packet& raw(ByteView bytes);
  // `bytes`, cut or filled with zeros to exactly `size`.
  Packet& padded(ByteView bytes, size_t size);
  // The text and its terminating zero.
  Packet& terminated(std::string_view text);

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Fields of a request from the host. Nothing is read past its end.
class Fields {
 public:
  explicit Fields(ByteView bytes) : bytes_(bytes) {}

  bool has(size_t offset, size_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  std::optional<uint32_t> u8(size_t offset) const { return little_endian(offset, 1); }
  std::optional<uint32_t> le16(size_t offset) const { return little_endian(offset, 2); }
  std::optional<uint32_t> le32(size_t offset) const { return little_endian(offset, 4); }
  // A text up to its terminating zero; nothing when the request ends first.
  std::optional<std::string> text(size_t offset) const;
  ByteView from(size_t offset) const;
  ByteView first(size_t count) const { return bytes_.substr(0, count); }
  size_t size() const { return bytes_.size(); }

 private:
  std::optional<uint32_t> little_endian(size_t offset, size_t width) const;

  ByteView bytes_;
};

// CRC-16/X-25, stored low byte first behind the payload.
uint16_t frame_check(ByteView bytes);
// The escaped payload and its check, closed by a flag. Answers have no opening flag.
Bytes encode_frame(ByteView payload);

// Collects frames from the bytes that arrive, in pieces of any size.
class FrameReader {
 public:
  static constexpr size_t kLongestFrame = 8192;

  void add(ByteView bytes) { pending_.append(bytes); }
  // The next payload whose check is right. Frames that fail it, or grow too long, are dropped.
  std::optional<Bytes> next();

 private:
  Bytes pending_;
};

// CRC-16/GENIBUS over a CNV file's bytes.
uint16_t cnv_check(ByteView bytes);

}  // namespace simulator::diag
