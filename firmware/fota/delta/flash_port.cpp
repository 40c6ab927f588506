#include "fota/delta/flash_port.h"

#include <algorithm>
#include <array>

#include "fota/delta/update.h"
#include "fota/flash/kvax_fota_base.h"
#include "kvax/trace/trace.h"
#include "platform/static_pool.h"
#include "util/text.h"

KVAX_TRACE_SOURCE("fota_agent_qx", KVAX_TRACE_MODULE_FOTA);

namespace fota::delta {
namespace {

constexpr uint32_t kPackage = KVAX_FOTA_PARTITION_PACKAGE;
constexpr uint32_t kScratch = KVAX_FOTA_PARTITION_SCRATCH;
constexpr uint32_t kRamWindow = KVAX_FOTA_PARTITION_RAM;
constexpr uint32_t kPoolAddress = 0x80C40000;
// Where the RAM window shows the pool: window offsets are physical addresses plus 0x7F3C0000,
// wrapping at 32 bits.
constexpr uint32_t kPoolWindowOffset = 0;
constexpr uint64_t kWindowSpan = uint64_t{1} << 32;
constexpr size_t kTraceLine = 255;
constexpr uint32_t kNoBlockSize = code(Status::kFailed);

// The update's trace: every line goes out whole behind its prefix, whatever its level, which
// only says how much a reader may leave out (0 the phases, 1 the engine, 2 every transfer).
enum class Level { kPhase = 0, kEngine = 1, kTransfer = 2 };

void vtrace(Level, const char* format, va_list values) {
  util::FixedText<kTraceLine> line("[OTA] ");
  line.vappendf(format, values);
  KVAX_TRACE_DEBUG("%s", line.c_str());
}

[[gnu::format(printf, 2, 3)]] void trace(Level level, const char* format, ...) {
  va_list values;
  va_start(values, format);
  vtrace(level, format, values);
  va_end(values);
}

uint32_t size32(size_t size) { return static_cast<uint32_t>(size); }

Status result(int succeeded) { return succeeded ? Status::kOk : Status::kFailed; }

// The partition layer refuses to read nothing, which the engine may ask for.
Status read_partition(uint32_t id, uint32_t offset, MutableBytes out) {
  if (out.empty()) return Status::kOk;
  return result(kvax_fota_base_partition_data_read(id, offset, out.data(), size32(out.size())));
}

bool read_record(uint32_t offset, QxAgentRecord& record) {
  std::array<uint8_t, QxAgentRecord::kSize> bytes{};
  if (!kvax_fota_base_partition_data_read(kPackage, offset, bytes.data(), size32(bytes.size())))
    return false;
  util::ByteReader in(bytes);
  record = {*in.le32(), *in.le32(), *in.le32()};
  return true;
}

}  // namespace

int FlashPort::qx_port_backup_base_set(uint32_t count) {
  uint32_t block_size = 0, size = 0;
  if (!kvax_fota_base_partition_info_get(kScratch, &block_size, &size)) return -1;
  const uint64_t backup_size = uint64_t{count} * block_size;
  if (backup_size > size) return -1;
  backup_base_ = size - static_cast<uint32_t>(backup_size);
  backup_size_ = static_cast<uint32_t>(backup_size);
  return 0;
}

// The backup blocks share their partition with the package: an offset from the delta must not
// lead the engine to the delta itself.
bool FlashPort::in_backup(uint32_t offset, size_t size) const {
  return offset <= backup_size_ && size <= backup_size_ - offset;
}

Status FlashPort::qx_port_read_backup_block(uint32_t offset, MutableBytes out) {
  trace(Level::kTransfer, "Rbb [0x%02X] Offset: 0x%08X, Size: 0x%08X\r\n", kScratch, offset,
        size32(out.size()));
  if (!in_backup(offset, out.size())) return Status::kFailed;
  return read_partition(kScratch, backup_base_ + offset, out);
}

Status FlashPort::qx_port_write_backup_block(uint32_t offset, Bytes block) {
  trace(Level::kTransfer, "Wbb [0x%02X] Offset: 0x%08X, Size: 0x%08X\r\n", kScratch,
        backup_base_ + offset, block_size_);
  if (!in_backup(offset, block.size())) return Status::kFailed;
  return result(kvax_fota_base_block_write(kScratch, backup_base_ + offset, block.data()));
}

// Offsets wrap in the window, so a block that ends past its top comes in at the pool from below.
bool FlashPort::in_engine_ram(uint32_t offset, size_t size) const {
  if (phase_.target != kRamWindow || engine_ram_size_ == 0) return false;
  const uint32_t from_pool = offset - kPoolWindowOffset;
  return from_pool < engine_ram_size_ || from_pool + uint64_t{size} > kWindowSpan;
}

Status FlashPort::qx_port_write_block(uint32_t offset, Bytes block) {
  trace(Level::kTransfer, "Wr  [0x%02X] Offset: 0x%08X, Size: 0x%08X\r\n", phase_.target, offset,
        block_size_);
  const size_t size = std::max<size_t>(block.size(), block_size_);
  if (in_engine_ram(offset, size)) {
    trace(Level::kPhase, "Block in the engine RAM refused: 0x%08X\r\n", offset);
    return Status::kFailed;
  }
  return result(kvax_fota_base_block_write(phase_.target, offset, block.data()));
}

Status FlashPort::qx_port_read_block(uint32_t offset, MutableBytes out) {
  trace(Level::kTransfer, "Rb  [0x%02X] Offset: 0x%08X, Size: 0x%08X\r\n", phase_.target, offset,
        size32(out.size()));
  return read_partition(phase_.target, offset, out);
}

uint32_t FlashPort::qx_port_get_block_size() {
  uint32_t block_size = 0, size = 0;
  if (!kvax_fota_base_partition_info_get(phase_.target, &block_size, &size)) return kNoBlockSize;
  return block_size_ = block_size;
}

// Only the low half of an offset would reach the partition layer, so a larger one is refused
// rather than read from the wrong place.
Status FlashPort::qx_port_read_delta(uint64_t offset, MutableBytes out) {
  const uint64_t at = uint64_t{phase_.data_offset} + QxAgentRecord::kSize + offset;
  trace(Level::kTransfer, "Rdd [0x%02X] Offset: 0x%08X, Size: 0x%08X\r\n", kPackage,
        static_cast<uint32_t>(offset), size32(out.size()));
  if (at > UINT32_MAX) return Status::kFailed;
  return read_partition(kPackage, static_cast<uint32_t>(at), out);
}

void FlashPort::qx_port_progress(uint32_t percent) { trace(Level::kPhase, "Prctg %d", percent); }

void FlashPort::qx_port_tick() { kvax_fota_base_activity_tick(); }

void FlashPort::qx_port_trace(const char* format, va_list values) {
  vtrace(Level::kEngine, format, values);
}

int qx_port_pool_create(QxPool* handle, uint32_t size, uint8_t** pointer) {
  enum PoolFailure : int { kPoolNoSize = -1, kPoolNoHandle = -2, kPoolNoRegion = -4 };
  if (pointer) *pointer = nullptr;
  if (size == 0) return kPoolNoSize;
  if (!handle) return kPoolNoHandle;
  const std::span<uint8_t> region = platform::map_static_pool(kPoolAddress, size);
  if (region.empty()) return kPoolNoRegion;
  *handle = {region.data(), size};
  if (pointer) *pointer = region.data();
  return 0;
}

void qx_port_pool_release(QxPool* handle) {
  if (handle) *handle = {};
}

namespace {

// The steps of the agent, each with the result that its failure gives.
enum AgentStep : int {
  kAgentNoRecord = -1,
  kAgentTooManyBackupSectors = -2,
  kAgentNoBackupBase = -3,
  kAgentBlockSizeDiffers = -4,
  kAgentNoPool = -5,
  kAgentEngineFailed = -6,
};

struct Agent {
  QxPhase phase;
  FlashPort port{phase};
  QxAgentRecord record;
  std::array<uint32_t, QxAgentRecord::kMaxBackupSectors> backup_offsets{};
  QxPool pool;
  uint8_t* ram = nullptr;

  int prepare() {
    if (!read_record(phase.data_offset, record)) return kAgentNoRecord;
    if (record.backup_sector_count > QxAgentRecord::kMaxBackupSectors) {
      return kAgentTooManyBackupSectors;
    }
    if (port.qx_port_backup_base_set(record.backup_sector_count) != 0) return kAgentNoBackupBase;
    if (port.qx_port_get_block_size() != record.block_size) return kAgentBlockSizeDiffers;
    for (uint32_t i = 0; i < record.backup_sector_count; ++i)
      backup_offsets[i] = i * record.block_size;
    if (qx_port_pool_create(&pool, record.ram_size, &ram) != 0) return kAgentNoPool;
    port.qx_port_engine_ram_set(record.ram_size);
    return 0;
  }

  Status run(Operation operation) {
    const QxPartitionEntry partitions[] = {{.start_address = 0, .type = PartitionType::kImage}};
    return qx_update_run({
        .port = port,
        .operation = operation,
        .ram = {ram, record.ram_size},
        .backup_offsets = std::span(backup_offsets).first(record.backup_sector_count),
        .partitions = partitions,
        .temp_path = nullptr,
        .path_mode = PathMode::kBelowRoot,
    });
  }
};

}  // namespace

int qx_agent_run(QxPhase phase) {
  trace(Level::kPhase, "Starting agent qx\r\n");
  Agent agent{.phase = phase};
  if (const int failed = agent.prepare(); failed != 0) return failed;
  const Status status = agent.run(Operation::kUpdate);
  qx_port_pool_release(&agent.pool);
  if (!ok(status)) {
    trace(Level::kPhase, "Engine failed: 0x%08X\r\n", code(status));
    return kAgentEngineFailed;
  }
  trace(Level::kPhase, "Done\r\n");
  return 0;
}

int qx_agent_verify(QxPhase phase) {
  Agent agent{.phase = phase};
  if (const int failed = agent.prepare(); failed != 0) return failed;
  const Status status = agent.run(Operation::kVerifySource);
  qx_port_pool_release(&agent.pool);
  if (!ok(status)) {
    trace(Level::kPhase, "Source not verified: 0x%08X\r\n", code(status));
    return kAgentEngineFailed;
  }
  return 0;
}

}  // namespace fota::delta
