#include "fota/backup/backup_partition.h"

#include <cstring>

#include "fota/flash/kvax_fota_base.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_backup_utility", KVAX_TRACE_MODULE_BACKUP);

namespace fota::backup {
namespace {

constexpr uint32_t kPartition = KVAX_FOTA_PARTITION_BACKUP;
constexpr uint8_t kErased = 0xFF;

struct Geometry {
  uint32_t block_size = 0;
  uint32_t partition_size = 0;
};

std::optional<Geometry> geometry() {
  Geometry found;
  if (!kvax_fota_base_partition_info_get(kPartition, &found.block_size, &found.partition_size) ||
      found.block_size == 0 || found.partition_size < found.block_size) {
    return std::nullopt;
  }
  KVAX_TRACE_LOG("Partition size 0x%x - Block Size 0x%x", found.partition_size, found.block_size);
  return found;
}

bool allocate(kvax::Buffer& buffer, uint32_t size) {
  if (buffer.allocate(size)) return true;
  KVAX_TRACE_ERROR("####### NO MEMORY for Partition Info#######");
  return false;
}

}  // namespace

bool erase_backup() { return kvax_fota_base_block_erase(kPartition, 0) == 1; }

BlockWriter::BlockWriter() {
  const auto found = geometry();
  if (!found || !allocate(buffer_, found->block_size)) return;
  block_size_ = found->block_size;
  partition_size_ = found->partition_size;
  std::memset(buffer_.data(), kErased, block_size_);
}

bool BlockWriter::write_header(uint32_t size, const KVAX_BACKUP_CRC& crc) {
  uint8_t header[kCopyHeaderSize];
  std::memset(header, 0, sizeof header);
  util::ByteWriter out(header);
  out.le32(size);
  out.le32(crc.header);
  out.le32(crc.code);
  return write(header);
}

bool BlockWriter::write(util::Bytes data) {
  if (!*this) {
    KVAX_TRACE_ERROR("kvax_backup_write_partition wrong pointer");
    return false;
  }
  KVAX_TRACE_DEBUG("Copying 0x%x bytes", static_cast<unsigned>(data.size()));
  while (!data.empty()) {
    const size_t length = std::min<size_t>(data.size(), block_size_ - filled_);
    std::memcpy(buffer_.data() + filled_, data.data(), length);
    filled_ += static_cast<uint32_t>(length);
    data = data.subspan(length);
    if (filled_ == block_size_ && !flush()) return false;
  }
  return true;
}

bool BlockWriter::flush() {
  if (offset_ + block_size_ > partition_size_) return false;
  KVAX_TRACE_DEBUG("Writing...");
  if (kvax_fota_base_block_write(kPartition, offset_, buffer_.data()) != 1) {
    KVAX_TRACE_ERROR("Error Writing block");
    return false;
  }
  offset_ += block_size_;
  filled_ = 0;
  std::memset(buffer_.data(), kErased, block_size_);
  return true;
}

bool BlockWriter::finish() {
  if (!*this) {
    KVAX_TRACE_ERROR("kvax_backup_write_last_block wrong pointer");
    return false;
  }
  if (filled_ == 0) return true;
  KVAX_TRACE_DEBUG("Last Writing...");
  if (!flush()) {
    KVAX_TRACE_ERROR("Error in block write %d", static_cast<int>(offset_ / block_size_));
    return false;
  }
  return true;
}

BlockReader::BlockReader() {
  const auto found = geometry();
  if (!found || !allocate(buffer_, found->block_size)) return;
  block_size_ = found->block_size;
  partition_size_ = found->partition_size;
}

std::optional<util::Bytes> BlockReader::block(uint32_t index) {
  if (!*this || index >= partition_size_ / block_size_) return std::nullopt;
  const uint32_t offset = index * block_size_;
  if (loaded_ != offset) {
    KVAX_TRACE_DEBUG("blockRead 0x%x", offset);
    loaded_.reset();
    if (kvax_fota_base_block_read(kPartition, offset, buffer_.data()) != 1) return std::nullopt;
    loaded_ = offset;
  }
  return util::Bytes(buffer_.data(), block_size_);
}

}  // namespace fota::backup
