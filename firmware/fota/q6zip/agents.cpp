// The expanded image never lives in flash: it is rebuilt in the RAM window on each run of agent 6,
// so a cut there repeats the whole phase from the untouched "0:QDSP". Agent 7 is the only one that
// changes "0:QDSP", one block at a time; a block it shares with a neighbour is first saved in the
// save slot, and its counter stored, so that a cut while it is rewritten puts the saved one back.
#include "fota/q6zip/agents.h"

#include <algorithm>
#include <array>

#include "fota/delta/flash_port.h"
#include "fota/flash/kvax_fota_base.h"
#include "fota/q6zip/q6zip.h"
#include "fota/update/agents.h"
#include "fota/update/state_record.h"
#include "fota/update/update_trace.h"
#include "util/bytes.h"

namespace fota::q6zip_agents {
namespace {

using fota::update::ImageHeader;

constexpr uint32_t kQdsp = KVAX_FOTA_PARTITION_QDSP;
constexpr uint32_t kScratch = KVAX_FOTA_PARTITION_SCRATCH;
constexpr uint32_t kPackage = KVAX_FOTA_PARTITION_PACKAGE;
constexpr uint32_t kRam = KVAX_FOTA_PARTITION_RAM;
constexpr uint32_t kOutputWindow = 0;  // the compressed segment is written from window offset 0

constexpr uint16_t kStepStart = kFotaPhaseInitial;
constexpr uint16_t kStepClear = kFotaQ6zipStepClear;
constexpr uint16_t kStepDone = kFotaQ6zipStepDone;

enum ConfigureStep : int {
  kConfigureNoRecord = -2,
  kConfigureNoImageWindow = -3,
  kConfigureExpandFailed = -4,
  kConfigureNoDeltaRecord = -5,
  kConfigureDeltaFailed = -6,
  kConfigureNoOutputWindow = -7,
  kConfigureCompressFailed = -8,
  kConfigureStageFailed = -9,
};

enum UpdateStep : int {
  kUpdateNoRecord = -1,
  kUpdateNoBlockBuffer = -2,
  kUpdateNoCopyRecord = -3,
  kUpdateNoOutputWindow = -4,
  kUpdateCopyFailed = -5,
};

enum CopyStep : int {
  kCopyNothing = -1,
  kCopyNoStep = -2,
  kCopyStagedUnreadable = -3,
  kCopyNoTargetGeometry = -4,
  kCopyNoScratchGeometry = -5,
  kCopySlotUnreadable = -6,
  kCopySlotNotRestored = -7,
  kCopyBlockUnreadable = -8,
  kCopySlotNotSaved = -9,
  kCopyCounterNotStored = -10,
  kCopyBlockNotWritten = -11,
  kCopyNotCleared = -12,
  kCopyStepNotStored = -13,
};

template <size_t N>
bool read_package(uint32_t offset, std::array<uint8_t, N>& bytes) {
  return kvax_fota_base_partition_data_read(kPackage, offset, bytes.data(), N);
}

bool read_q6zip_record(uint32_t offset, Q6zipRecord& record) {
  std::array<uint8_t, fota::update::kQ6zipRecordSize> bytes;
  if (!read_package(offset, bytes)) return false;
  const auto parsed = fota::update::parse_q6zip_record(bytes);
  if (parsed) record = *parsed;
  return parsed.has_value();
}

bool read_copy_record(uint32_t offset, CopyRecord& record) {
  std::array<uint8_t, fota::update::kQ6zipUpdateRecordSize> bytes;
  if (!read_package(offset, bytes)) return false;
  util::ByteReader in(bytes);
  record = {*in.le32(), *in.le32(), *in.le32()};
  return true;
}

// Bytes of a window or partition, clipped to what lies there.
size_t copy_clipped(util::Bytes from, uint32_t position, std::span<uint8_t> to) {
  if (position >= from.size()) return 0;
  const size_t count = std::min(to.size(), from.size() - position);
  std::copy_n(from.begin() + position, count, to.begin());
  return count;
}

class PartitionSource final : public q6zip::Source {
 public:
  PartitionSource(uint32_t id, uint32_t offset, uint32_t size)
      : id_(id), offset_(offset), size_(size) {}

  size_t read(uint32_t position, std::span<uint8_t> buffer) override {
    if (position >= size_ || buffer.empty()) return 0;
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(buffer.size(), size_ - position));
    if (!kvax_fota_base_partition_data_read(id_, offset_ + position, buffer.data(), count))
      return 0;
    return count;
  }

 private:
  uint32_t id_;
  uint32_t offset_;
  uint32_t size_;
};

class WindowSource final : public q6zip::Source {
 public:
  explicit WindowSource(util::Bytes window) : window_(window) {}
  size_t read(uint32_t position, std::span<uint8_t> buffer) override {
    return copy_clipped(window_, position, buffer);
  }

 private:
  util::Bytes window_;
};

// Refuses what would not fit, and remembers how far it was written.
class WindowSink final : public q6zip::Sink {
 public:
  explicit WindowSink(util::MutableBytes window) : window_(window) {}

  size_t write(uint32_t position, std::span<const uint8_t> bytes) override {
    if (position > window_.size() || bytes.size() > window_.size() - position) return 0;
    std::ranges::copy(bytes, window_.begin() + position);
    end_ = std::max<size_t>(end_, position + bytes.size());
    return bytes.size();
  }
  size_t end() const { return end_; }

 private:
  util::MutableBytes window_;
  size_t end_ = 0;
};

// The codec's tables come from the update heap; its console is the update trace.
class UpdateHost final : public q6zip::Host {
 public:
  void* allocate(size_t size) override {
    void* memory = nullptr;
    if (size > UINT32_MAX || !kvax_fota_base_buffer_alloc(&memory, static_cast<uint32_t>(size))) {
      return nullptr;
    }
    return memory;
  }
  void release(void* memory) override { kvax_fota_base_buffer_free(memory); }
  void print(std::string_view text) override {
    kvax_fota_printf(kFotaTraceProgress, 0, "%.*s", static_cast<int>(text.size()), text.data());
  }
};

uint32_t partition_size(uint32_t id, uint32_t& block_size) {
  uint32_t size = 0;
  if (!kvax_fota_base_partition_info_get(id, &block_size, &size)) return 0;
  return size;
}

}  // namespace

bool locate_staging(uint32_t image_size, uint32_t backup_sector_count, Staging& staging) {
  if (image_size == 0 || backup_sector_count > fota::update::kMaxDeltaBackupSectors) return false;
  const uint32_t size = partition_size(kScratch, staging.block_size);
  if (size == 0 || staging.block_size == 0) return false;
  staging.blocks = static_cast<uint32_t>(util::blocks_for(image_size, staging.block_size));
  const uint64_t below = uint64_t{staging.block_size} * (backup_sector_count + staging.blocks + 1);
  if (below > size) return false;
  staging.staged_offset = size - static_cast<uint32_t>(below);
  staging.slot_offset = staging.staged_offset + staging.blocks * staging.block_size;
  return true;
}

namespace {

// Agent 6, step by step.
struct Configure {
  ImageHeader& image;
  Q6zipRecord record;
  fota::delta::QxAgentRecord delta;
  UpdateHost host;
  util::MutableBytes image_window;

  // The delta rewrites the image through the RAM partition and its engine RAM lies at window
  // offset 0: the image must lie above it, where no source check could be made.
  int read_records() {
    if (!read_q6zip_record(image.data_offset, record)) return kConfigureNoRecord;
    if (image.partition != kRam || image.source_check == fota::update::kFlagSet ||
        image.destination_check == fota::update::kFlagSet || record.image_window_size == 0) {
      return kConfigureNoRecord;
    }
    return 0;
  }

  int expand() {
    image_window = kvax_fota_base_ram_map(record.image_window, record.image_window_size);
    if (image_window.empty()) return kConfigureNoImageWindow;
    uint32_t block_size = 0;
    PartitionSource compressed(kQdsp, 0, partition_size(kQdsp, block_size));
    PartitionSource description(kPackage, image.data_offset + fota::update::kQ6zipRecordSize,
                                record.description_size);
    WindowSink output(image_window);
    const q6zip::DecompressResult result = q6zip::q6zip_decompress_segment(
        compressed, output, description, q6zip::Mode::kAtDescribedStart, host);
    if (result != q6zip::DecompressResult::kOk) {
      kvax_fota_printf(kFotaTraceStart, 0, "q6zip decompress %d\r\n", static_cast<int>(result));
      return kConfigureExpandFailed;
    }
    return 0;
  }

  // The delta's record, behind the segment description.
  int read_delta_record() {
    const uint64_t delta_offset =
        uint64_t{image.data_offset} + fota::update::kQ6zipRecordSize + record.description_size;
    std::array<uint8_t, fota::delta::QxAgentRecord::kSize> bytes;
    if (delta_offset > UINT32_MAX || !read_package(static_cast<uint32_t>(delta_offset), bytes))
      return kConfigureNoDeltaRecord;
    util::ByteReader in(bytes);
    delta = {*in.le32(), *in.le32(), *in.le32()};
    if (delta.ram_size > record.image_window) return kConfigureNoDeltaRecord;
    delta_offset_ = static_cast<uint32_t>(delta_offset);
    return 0;
  }

  int patch() {
    if (const int failed = read_delta_record(); failed != 0) return failed;
    image.data_offset = delta_offset_;
    const int result =
        fota::delta::qx_agent_run({.target = kRam, .data_offset = image.data_offset});
    return result == 0 ? 0 : kConfigureDeltaFailed;
  }

  // What the records alone let the agent refuse, before it changes anything.
  int check() {
    for (int (Configure::*step)() : {&Configure::read_records, &Configure::read_delta_record}) {
      if (const int failed = (this->*step)(); failed != 0) return failed;
    }
    if (kvax_fota_base_ram_map(record.image_window, record.image_window_size).empty()) {
      return kConfigureNoImageWindow;
    }
    if (kvax_fota_base_ram_map(kOutputWindow, delta.ram_size).empty()) {
      return kConfigureNoOutputWindow;
    }
    Staging staging;
    return locate_staging(record.image_size, delta.backup_sector_count, staging)
               ? 0
               : kConfigureStageFailed;
  }

  uint32_t delta_offset_ = 0;

  int compress_and_stage() {
    const util::MutableBytes output = kvax_fota_base_ram_map(kOutputWindow, delta.ram_size);
    if (output.empty()) return kConfigureNoOutputWindow;
    WindowSource input(image_window);
    WindowSink sink(output);
    const q6zip::CompressResult result = q6zip::q6zip_compress_segment(input, sink, host);
    if (result != q6zip::CompressResult::kOk || sink.end() != record.image_size) {
      kvax_fota_printf(kFotaTraceStart, 0, "q6zip compress %d, %u bytes\r\n",
                       static_cast<int>(result), static_cast<unsigned>(sink.end()));
      return kConfigureCompressFailed;
    }
    return stage(output.first(record.image_size));
  }

  // The staged blocks lie in the package's partition: the package must end below them.
  int stage(util::MutableBytes segment) {
    Staging staging;
    if (!locate_staging(record.image_size, delta.backup_sector_count, staging) ||
        !fota::update::package_ends_before(staging.staged_offset)) {
      return kConfigureStageFailed;
    }
    // The last block is completed with erased bytes, in the image window that is no longer needed.
    const util::MutableBytes last = kvax_fota_base_ram_map(record.image_window, staging.block_size);
    if (last.empty()) return kConfigureStageFailed;
    for (uint32_t i = 0; i < staging.blocks; ++i) {
      const util::Bytes piece = util::Bytes(segment).subspan(
          size_t{i} * staging.block_size,
          std::min<size_t>(staging.block_size, segment.size() - size_t{i} * staging.block_size));
      const uint8_t* data = piece.data();
      if (piece.size() < staging.block_size) {
        std::fill(last.begin(), last.end(), uint8_t{0xFF});
        std::ranges::copy(piece, last.begin());
        data = last.data();
      }
      kvax_fota_printf(kFotaTraceBlocks, 0, "Wr  [0x%02X] Offset: 0x%08X, Size: 0x%08X\r\n",
                       kScratch, staging.staged_offset + i * staging.block_size,
                       staging.block_size);
      if (!kvax_fota_base_block_write(kScratch, staging.staged_offset + i * staging.block_size,
                                      data)) {
        return kConfigureStageFailed;
      }
    }
    return 0;
  }

  int run() {
    for (int (Configure::*step)() : {&Configure::read_records, &Configure::expand,
                                     &Configure::patch, &Configure::compress_and_stage}) {
      if (const int failed = (this->*step)(); failed != 0) return failed;
    }
    return 0;
  }
};

// Agent 7's copy of the staged segment into "0:QDSP".
struct Copy {
  Q6zipRecord record;
  Staging staging;
  util::MutableBytes block;   // one block, in the image window
  util::MutableBytes output;  // the staged segment, at window offset 0
  uint32_t first_block = 0;   // of "0:QDSP" that the segment touches
  uint32_t head = 0;          // bytes of that block in front of the segment
  uint32_t blocks = 0;        // of "0:QDSP" that the segment touches

  int store(uint16_t step, int failure) { return kvax_fota_q6zip_phase_set(step) ? 0 : failure; }

  int clear() {
    for (uint32_t i = 0; i <= staging.blocks; ++i) {
      if (!kvax_fota_base_block_erase(kScratch, staging.staged_offset + i * staging.block_size))
        return kCopyNotCleared;
    }
    return store(kStepDone, kCopyStepNotStored);
  }

  int read_staged() {
    if (!kvax_fota_base_partition_data_read(kScratch, staging.staged_offset, output.data(),
                                            record.image_size)) {
      return kCopyStagedUnreadable;
    }
    return locate_target();
  }

  int locate_target() {
    uint32_t block_size = 0;
    const uint32_t size = partition_size(kQdsp, block_size);
    if (size == 0 || block_size != staging.block_size) return kCopyNoTargetGeometry;
    if (record.target_offset > size || record.image_size > size - record.target_offset)
      return kCopyNoTargetGeometry;
    first_block = record.target_offset / block_size;
    head = record.target_offset % block_size;
    blocks =
        static_cast<uint32_t>(util::blocks_for(uint64_t{head} + record.image_size, block_size));
    return blocks < kStepDone ? 0 : kCopyNoTargetGeometry;
  }

  uint32_t target_of(uint32_t counter) const {
    return (first_block + counter) * staging.block_size;
  }

  // A cut while block k was rewritten left it damaged; the slot holds it whole. Once it is back,
  // the slot's counter is withdrawn, so that the slot can be reused.
  int restore(uint16_t counter) {
    if (counter >= blocks) return kCopySlotNotRestored;
    if (!kvax_fota_base_block_read(kScratch, staging.slot_offset, block.data()))
      return kCopySlotUnreadable;
    if (!kvax_fota_base_block_write(kQdsp, target_of(counter), block.data()))
      return kCopySlotNotRestored;
    return store(kStepStart, kCopyCounterNotStored);
  }

  int write_shared_block(uint32_t counter, uint32_t from, uint32_t at, uint32_t count) {
    if (!kvax_fota_base_block_read(kQdsp, target_of(counter), block.data()))
      return kCopyBlockUnreadable;
    std::copy_n(output.begin() + from, count, block.begin() + at);
    if (!kvax_fota_base_block_write(kScratch, staging.slot_offset, block.data()))
      return kCopySlotNotSaved;
    if (const int failed = store(static_cast<uint16_t>(counter), kCopyCounterNotStored))
      return failed;
    if (!kvax_fota_base_block_write(kQdsp, target_of(counter), block.data()))
      return kCopyBlockNotWritten;
    return store(kStepStart, kCopyCounterNotStored);
  }

  int write_blocks() {
    const uint32_t block_size = staging.block_size;
    for (uint32_t counter = 0; counter < blocks; ++counter) {
      const uint32_t at = counter == 0 ? head : 0;             // in the block
      const uint32_t from = counter * block_size + at - head;  // in the segment
      const uint32_t count = std::min(block_size - at, record.image_size - from);
      kvax_fota_printf(kFotaTraceBlocks, 0, "Wr  [0x%02X] Offset: 0x%08X, Size: 0x%08X\r\n", kQdsp,
                       target_of(counter), block_size);
      if (count < block_size) {
        if (const int failed = write_shared_block(counter, from, at, count)) return failed;
      } else if (!kvax_fota_base_block_write(kQdsp, target_of(counter), output.data() + from)) {
        return kCopyBlockNotWritten;
      }
    }
    return store(kStepClear, kCopyStepNotStored);
  }

  int copy(uint16_t step) {
    if (const int failed = read_staged()) return failed;
    if (step != kStepStart) {
      if (const int failed = restore(step)) return failed;
    }
    return write_blocks();
  }

  int run() {
    if (record.image_size == 0) return kCopyNothing;
    for (;;) {
      uint16_t step = 0;
      if (!kvax_fota_q6zip_phase_get(&step)) return kCopyNoStep;
      kvax_fota_printf(kFotaTraceProgress, 0, "Phase %d\r\n", step);
      if (step == kStepDone) return 0;
      const int failed = step == kStepClear ? clear() : copy(step);
      if (failed != 0) return failed;
    }
  }
};

}  // namespace
}  // namespace fota::q6zip_agents

int fota_agent_q6zip_configure(fota::update::ImageHeader& image) {
  kvax_fota_printf(kFotaTraceStart, 0, "Starting agent q6zip configure\r\n");
  fota::q6zip_agents::Configure agent{.image = image};
  const int result = agent.run();
  if (result == 0) kvax_fota_printf(kFotaTraceStart, 0, "Done\r\n");
  return result;
}

int fota_agent_q6zip_configure_check(const fota::update::ImageHeader& image) {
  fota::update::ImageHeader copy = image;
  return fota::q6zip_agents::Configure{.image = copy}.check();
}

namespace {

// Agent 7's records, and the windows and target that they name. 0 or the failing step.
int prepare_copy(const fota::update::ImageHeader& image, fota::q6zip_agents::Copy& copy) {
  using namespace fota::q6zip_agents;
  if (!read_q6zip_record(image.data_offset, copy.record)) return kUpdateNoRecord;
  CopyRecord tail;
  if (!read_copy_record(image.data_offset + fota::update::kQ6zipRecordSize, tail))
    return kUpdateNoCopyRecord;
  if (!locate_staging(copy.record.image_size, tail.backup_sector_count, copy.staging))
    return kUpdateCopyFailed;
  // The block buffer must lie clear of the output window that holds the segment.
  copy.block = kvax_fota_base_ram_map(copy.record.image_window, copy.staging.block_size);
  if (copy.block.empty() || copy.record.image_window < tail.output_window_size)
    return kUpdateNoBlockBuffer;
  copy.output = kvax_fota_base_ram_map(kOutputWindow, tail.output_window_size);
  if (copy.output.empty() || copy.record.image_size > copy.output.size())
    return kUpdateNoOutputWindow;
  return 0;
}

}  // namespace

int fota_agent_q6zip_update_check(const fota::update::ImageHeader& image) {
  fota::q6zip_agents::Copy copy;
  if (const int failed = prepare_copy(image, copy); failed != 0) return failed;
  if (copy.record.image_size == 0) return fota::q6zip_agents::kCopyNothing;
  return copy.locate_target() == 0 ? 0 : fota::q6zip_agents::kUpdateCopyFailed;
}

int fota_agent_q6zip_update(fota::update::ImageHeader& image) {
  using namespace fota::q6zip_agents;
  kvax_fota_printf(kFotaTraceStart, 0, "Starting agent q6zip update\r\n");
  Copy copy;
  if (const int failed = prepare_copy(image, copy); failed != 0) return failed;
  if (copy.run() != 0) return kUpdateCopyFailed;
  kvax_fota_printf(kFotaTraceStart, 0, "Done\r\n");
  return 0;
}
