// Puts a downloaded package into its partition as it comes, a page at a time. Each block is erased
// before its first page is written; a partly filled last page is written with an erased tail.
#pragma once

#include <cstdint>

#include "kvax/os/heap.h"
#include "util/bytes.h"

namespace fota::update {

class PackageWriter {
 public:
  // False when the partition's geometry is unknown or there is no memory for a page.
  [[nodiscard]] bool open(uint32_t partition);
  // False when a page could not be written, or the package does not fit the partition.
  [[nodiscard]] bool write(util::Bytes data);
  [[nodiscard]] bool finish();
  uint64_t total() const { return total_; }

 private:
  bool write_page();

  uint32_t partition_ = 0;
  uint32_t block_size_ = 0;
  uint32_t partition_size_ = 0;
  kvax::Buffer page_;
  uint32_t filled_ = 0;
  uint32_t offset_ = 0;
  uint64_t total_ = 0;
};

}  // namespace fota::update
