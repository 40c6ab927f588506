#include "fota/update/package_writer.h"

#include <algorithm>
#include <cstring>

#include "fota/flash/kvax_fota_base.h"
#include "fota/update/kvax_fota.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_fota_writer", KVAX_TRACE_MODULE_FOTA);

namespace fota::update {
namespace {

constexpr uint8_t kErased = 0xFF;

}  // namespace

bool PackageWriter::open(uint32_t partition) {
  uint32_t page_size = 0;
  if (!kvax_fota_base_partition_info_get_extended(partition, &block_size_, &partition_size_,
                                                  &page_size) ||
      page_size == 0 || block_size_ % page_size != 0 || !page_.allocate(page_size)) {
    return false;
  }
  KVAX_TRACE_LOG("Fota Sub-Block Size is %lX", static_cast<unsigned long>(page_size));
  partition_ = partition;
  std::memset(page_.data(), kErased, page_.size());
  filled_ = offset_ = 0;
  total_ = 0;
  return true;
}

bool PackageWriter::write(util::Bytes data) {
  // Whatever is written voids a check passed before, and the start it allowed.
  if (!package_changed()) return false;
  while (!data.empty()) {
    const auto piece = std::min<size_t>(data.size(), page_.size() - filled_);
    std::memcpy(page_.data() + filled_, data.data(), piece);
    filled_ += static_cast<uint32_t>(piece);
    total_ += piece;
    data = data.subspan(piece);
    if (filled_ == page_.size() && !write_page()) return false;
  }
  return true;
}

bool PackageWriter::finish() {
  KVAX_TRACE_LOG("Last Writing...");
  return filled_ == 0 || write_page();
}

bool PackageWriter::write_page() {
  if (uint64_t{offset_} + page_.size() > partition_size_) return false;
  if (offset_ % block_size_ == 0 && !kvax_fota_base_block_erase(partition_, offset_)) return false;
  if (!kvax_fota_base_partition_data_write(partition_, offset_, page_.data(),
                                           static_cast<uint32_t>(page_.size()))) {
    return false;
  }
  // The next page starts erased, so that a short last one has an erased tail.
  std::memset(page_.data(), kErased, page_.size());
  filled_ = 0;
  offset_ += static_cast<uint32_t>(page_.size());
  return true;
}

}  // namespace fota::update
