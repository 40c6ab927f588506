// Raw NAND flash, by partition. Pages and blocks are counted from the partition's start.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace platform::flash {

inline constexpr uint32_t kPageSize = 2048;
inline constexpr uint32_t kPagesPerBlock = 64;
inline constexpr uint32_t kBlockSize = kPageSize * kPagesPerBlock;
inline constexpr uint8_t kErased = 0xFF;

enum class Status : int32_t {
  kOk = 0,
  kDeviceFailed = -1,
  kNoPartition = -2,
  kOutOfRange = -3,
  kBadSize = -4,
  kNotErased = -5,
};

struct Geometry {
  uint32_t size() const { return block_size * block_count; }

  uint32_t page_size;
  uint32_t block_size;
  uint32_t block_count;
};

// An open partition. With an unknown name it is not open, and every operation gives kNoPartition.
class Partition {
 public:
  // Names have the form "0:APPS".
  explicit Partition(std::string_view name);
  ~Partition();
  Partition(const Partition&) = delete;
  Partition& operator=(const Partition&) = delete;

  bool is_open() const { return block_count_ != 0; }
  Geometry geometry() const { return {kPageSize, kBlockSize, block_count_}; }

  // Both take exactly one page. Programming only clears bits: data that would need one set again
  // is refused.
  Status read_page(uint32_t page, std::span<uint8_t> out);
  Status program_page(uint32_t page, std::span<const uint8_t> data);
  Status erase_block(uint32_t block);

 private:
  Status check_page(uint32_t page, size_t size) const;
  bool attach(bool create);

  std::string_view name_;
  uint32_t block_count_ = 0;
  int device_ = -1;
};

// Whether the partition holds an image in the form that the boot chain starts: the header that
// gives its length and checksum, and all that it covers. Names have the form "0:APPS".
bool holds_whole_image(const char* partition);

}  // namespace platform::flash
