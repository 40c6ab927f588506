// Agent 0 copies its data unchanged into the partition; agent 1 unpacks a stream of LZO chunks
// into it, one flash block each.
#include <lzo/lzo1x.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "fota/flash/kvax_fota_base.h"
#include "fota/update/agents.h"
#include "fota/update/update_trace.h"
#include "kvax/os/heap.h"

namespace {

using fota::update::ImageHeader;

constexpr uint8_t kErased = 0xFF;
constexpr uint32_t kPercent = 100;

enum RawStep : int {
  kRawNoHeader = -1,
  kRawNoData = -2,
  kRawNoGeometry = -3,
  kRawNoMemory = -4,
  kRawReadFailed = -5,
  kRawWriteFailed = -6,
};

enum CompressorStep : int {
  kLzoInitFailed = -1,
  kLzoHeadUnreadable = -2,
  kLzoNoMagic = -3,
  kLzoChunkHeadUnreadable = -4,
  kLzoNoInputMemory = -5,
  kLzoNoOutputMemory = -6,
  kLzoChunkUnreadable = -7,
  kLzoDecompressFailed = -8,
  kLzoWriteFailed = -9,
};

using fota::update::kChunkHeadSize;
using fota::update::kCompressorMagic;
using fota::update::max_compressed_size;
constexpr uint32_t kStreamHeadSize = fota::update::kCompressorHeadSize;

bool read_package(uint64_t offset, void* out, uint32_t size) {
  return offset + size <= UINT32_MAX &&
         kvax_fota_base_partition_data_read(KVAX_FOTA_PARTITION_PACKAGE,
                                            static_cast<uint32_t>(offset), out, size);
}

struct Chunk {
  uint32_t decompressed;
  uint32_t compressed;
};

// Every chunk lies inside the phase's data and unpacks to exactly one block of the target.
int apply_chunk(const ImageHeader& image, uint64_t stream_offset, const Chunk& chunk,
                uint32_t target_offset, uint32_t block_size) {
  if (chunk.decompressed != block_size || chunk.compressed > max_compressed_size(block_size) ||
      stream_offset + kChunkHeadSize + chunk.compressed > image.data_size) {
    return kLzoChunkHeadUnreadable;
  }
  kvax::Buffer input;
  if (!input.allocate(chunk.compressed)) return kLzoNoInputMemory;
  kvax::Buffer output;
  if (!output.allocate(chunk.decompressed)) return kLzoNoOutputMemory;
  if (!read_package(image.data_offset + stream_offset + kChunkHeadSize, input.data(),
                    chunk.compressed)) {
    return kLzoChunkUnreadable;
  }
  lzo_uint size = output.size();
  if (lzo1x_decompress_safe(input.data(), input.size(), output.data(), &size, nullptr) !=
          LZO_E_OK ||
      size != block_size) {
    return kLzoDecompressFailed;
  }
  kvax_fota_printf(kFotaTraceBlocks, 0, "Wr  [0x%02X] Offset: 0x%08X\r\n", image.partition,
                   target_offset);
  if (!kvax_fota_base_block_write(image.partition, target_offset, output.data())) {
    return kLzoWriteFailed;
  }
  return 0;
}

}  // namespace

int fota_agent_raw(ImageHeader& image) {
  kvax_fota_printf(kFotaTraceStart, 0, "Starting agent raw\r\n");
  if (image.data_size == 0) return kRawNoData;
  uint32_t block_size = 0;
  uint32_t partition_size = 0;
  if (!kvax_fota_base_partition_info_get(image.partition, &block_size, &partition_size)) {
    return kRawNoGeometry;
  }
  kvax::Buffer block;
  if (!block.allocate(block_size)) return kRawNoMemory;
  for (uint32_t offset = 0; offset < image.data_size; offset += block_size) {
    kvax_fota_printf(kFotaTraceProgress, 0, "Prctg %d\r\n",
                     static_cast<int>(uint64_t{kPercent} * offset / image.data_size));
    const uint32_t piece = std::min(block_size, image.data_size - offset);
    if (piece < block_size) std::fill(block.begin(), block.end(), kErased);
    kvax_fota_printf(kFotaTraceBlocks, 0, "Rb  [0x%02X] Offset: 0x%08X, Size: 0x%08X\r\n",
                     KVAX_FOTA_PARTITION_PACKAGE, image.data_offset + offset, piece);
    if (!read_package(uint64_t{image.data_offset} + offset, block.data(), piece)) {
      return kRawReadFailed;
    }
    kvax_fota_printf(kFotaTraceBlocks, 0, "Wr  [0x%02X] Offset: 0x%08X, Size: 0x%08X\r\n",
                     image.partition, offset, block_size);
    if (!kvax_fota_base_block_write(image.partition, offset, block.data())) return kRawWriteFailed;
  }
  kvax_fota_printf(kFotaTraceStart, 0, "Done\r\n");
  return 0;
}

int fota_agent_compressor(ImageHeader& image) {
  kvax_fota_printf(kFotaTraceStart, 0, "Starting agent type 1\r\n");
  if (lzo_init() != LZO_E_OK) return kLzoInitFailed;
  std::array<uint8_t, kStreamHeadSize> head;
  if (image.data_size < kStreamHeadSize ||
      !read_package(image.data_offset, head.data(), kStreamHeadSize)) {
    return kLzoHeadUnreadable;
  }
  if (std::memcmp(head.data(), kCompressorMagic, sizeof kCompressorMagic) != 0) return kLzoNoMagic;
  uint32_t block_size = 0;
  uint32_t partition_size = 0;
  if (!kvax_fota_base_partition_info_get(image.partition, &block_size, &partition_size)) {
    return kLzoChunkHeadUnreadable;
  }
  uint64_t stream_offset = kStreamHeadSize;
  for (uint32_t target_offset = 0;; target_offset += block_size) {
    std::array<uint8_t, kChunkHeadSize> chunk_head;
    if (stream_offset + kChunkHeadSize > image.data_size ||
        !read_package(image.data_offset + stream_offset, chunk_head.data(), kChunkHeadSize)) {
      return kLzoChunkHeadUnreadable;
    }
    util::ByteReader in(chunk_head);
    const Chunk chunk{*in.le32(), *in.le32()};
    if (chunk.decompressed == 0 && chunk.compressed == 0) break;
    if (const int step = apply_chunk(image, stream_offset, chunk, target_offset, block_size);
        step != 0) {
      return step;
    }
    stream_offset += kChunkHeadSize + chunk.compressed;
  }
  kvax_fota_printf(kFotaTraceStart, 0, "Done\r\n");
  return 0;
}
