// The stored image of one item: a signature over the rest, a header, and data padded to whole
// blocks. Stored files hold exactly this image.
#pragma once

#include <cstdint>

#include "util/bytes.h"

namespace kvax::secure_ms {

inline constexpr size_t kSignatureSize = 32;
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kItemHeaderEnd = kSignatureSize + kHeaderSize;
inline constexpr size_t kBlockSize = 16;
// Padded to a block, the data length must still fit its 16-bit field.
inline constexpr size_t kMostData = UINT16_MAX / kBlockSize * kBlockSize;

enum ItemFlag : uint16_t {
  kAdminOnly = 0x01,
  kWriteOnce = 0x02,
  kKeyMaterial = 0x04,
  kComparable = 0x08,
  kEncrypted = 0x20,
};

constexpr size_t padded(size_t length) {
  return (length + kBlockSize - 1) / kBlockSize * kBlockSize;
}
constexpr size_t image_size(size_t length) { return kItemHeaderEnd + padded(length); }

struct ItemHeader {
  uint16_t id;
  uint16_t flags;
  uint16_t length;
};

// Nothing unless the image is as long as its header says.
inline std::optional<ItemHeader> read_header(util::Bytes image) {
  util::ByteReader in(image);
  if (!in.skip(kSignatureSize) || !in.le16()) return std::nullopt;
  const auto id = in.le16();
  const auto flags = in.le16();
  const auto length = in.le16();
  if (!id || !flags || !length || image.size() != image_size(*length)) return std::nullopt;
  return ItemHeader{*id, *flags, *length};
}

inline void write_header(util::MutableBytes image, const ItemHeader& header) {
  util::ByteWriter(image.subspan(kSignatureSize, kHeaderSize))
      .le16(0)
      .le16(header.id)
      .le16(header.flags)
      .le16(header.length);
}

}  // namespace kvax::secure_ms
