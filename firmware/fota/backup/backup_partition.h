// Raw access to "0:BACKUP": a streaming writer that programs whole blocks, and a reader.
#pragma once

#include <optional>

#include "fota/backup/kvax_backup.h"
#include "kvax/os/heap.h"
#include "util/bytes.h"

namespace fota::backup {

// The stored size and check values come first, then the file from this offset.
inline constexpr uint32_t kCopyHeaderSize = 64;

// Block 0 programmed with 0xFF.
bool erase_backup();

class BlockWriter {
 public:
  BlockWriter();  // Without memory or geometry it is false, and every call fails.
  explicit operator bool() const { return !buffer_.empty(); }

  uint32_t block_size() const { return block_size_; }
  // How many bytes of file fit behind the header.
  uint32_t capacity() const { return partition_size_ - kCopyHeaderSize; }

  bool write_header(uint32_t size, const KVAX_BACKUP_CRC& crc);
  bool write(util::Bytes data);
  // Programs a block that is partly filled; the rest of it is 0xFF.
  bool finish();

 private:
  bool flush();

  kvax::Buffer buffer_;
  uint32_t block_size_ = 0;
  uint32_t partition_size_ = 0;
  uint32_t filled_ = 0;
  uint32_t offset_ = 0;  // Of the buffer in the partition.
};

class BlockReader {
 public:
  BlockReader();
  explicit operator bool() const { return !buffer_.empty(); }

  uint32_t capacity() const { return partition_size_ - kCopyHeaderSize; }
  // The whole block; it lasts until the next read.
  std::optional<util::Bytes> block(uint32_t index);

  // Hands `count` bytes from `offset` to `take`, in pieces of at most `piece`, and gives how many
  // were read before the partition ended or a read failed.
  template <typename Take>
  uint32_t for_each_piece(uint32_t offset, uint32_t count, uint32_t piece, Take take) {
    uint32_t done = 0;
    while (done < count && offset + done < partition_size_) {
      const uint32_t at = offset + done;
      const auto data = block(at / block_size_);
      if (!data) break;
      const uint32_t inside = at % block_size_;
      const uint32_t length = std::min({piece, count - done, block_size_ - inside});
      take(data->subspan(inside, length));
      done += length;
    }
    return done;
  }

 private:
  kvax::Buffer buffer_;
  uint32_t block_size_ = 0;
  uint32_t partition_size_ = 0;
  std::optional<uint32_t> loaded_;
};

}  // namespace fota::backup
