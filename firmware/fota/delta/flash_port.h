// The delta engine on the module: its porting calls over the flash partitions, its working RAM in
// the static pool, and the delta agent's run of one update phase.
//
// The phase's data in the package partition is the agent's record, then the delta. The engine may
// write the target partition and the backup blocks at the end of the scratch partition; nothing
// else. The module offers no files, so a file-system delta is refused before any change.
#pragma once

#include <cstdint>

#include "fota/delta/port.h"

namespace fota::delta {

// What the delta agent takes from its phase's header.
struct QxPhase {
  uint32_t target = 0;       // partition id
  uint32_t data_offset = 0;  // of the agent's record in the package partition
};

struct QxAgentRecord {
  static constexpr uint32_t kSize = 12;
  static constexpr uint32_t kMaxBackupSectors = 10;

  uint32_t ram_size = 0;
  uint32_t block_size = 0;  // of the target partition
  uint32_t backup_sector_count = 0;
};

class FlashPort final : public Port {
 public:
  explicit FlashPort(QxPhase phase) : phase_(phase) {}

  // The backup blocks are the last `count` blocks of the scratch partition. 0 or -1.
  int qx_port_backup_base_set(uint32_t count);
  uint32_t backup_base() const { return backup_base_; }

  // The engine's RAM, `size` bytes of the pool. The RAM window (partition 19) reaches the same
  // bytes, so on that target no block is written over them.
  void qx_port_engine_ram_set(uint32_t size) { engine_ram_size_ = size; }

  Status qx_port_read_delta(uint64_t offset, MutableBytes out) override;
  uint32_t qx_port_get_block_size() override;
  Status qx_port_read_block(uint32_t offset, MutableBytes out) override;
  Status qx_port_write_block(uint32_t offset, Bytes block) override;
  Status qx_port_read_backup_block(uint32_t offset, MutableBytes out) override;
  Status qx_port_write_backup_block(uint32_t offset, Bytes block) override;
  void qx_port_progress(uint32_t percent) override;
  void qx_port_tick() override;
  void qx_port_trace(const char* format, va_list values) override;

 private:
  bool in_backup(uint32_t offset, size_t size) const;
  bool in_engine_ram(uint32_t offset, size_t size) const;

  QxPhase phase_;
  uint32_t backup_base_ = 0;
  uint32_t backup_size_ = 0;
  uint32_t block_size_ = 0;  // of the target, for the traces
  uint32_t engine_ram_size_ = 0;
};

// A region of the static pool, which the engine alone uses while it runs.
struct QxPool {
  uint8_t* start = nullptr;
  uint32_t size = 0;
};

// 0, or -1 for a size of 0, -2 without a handle, -4 when the pool has no room.
int qx_port_pool_create(QxPool* handle, uint32_t size, uint8_t** pointer);
void qx_port_pool_release(QxPool* handle);

// The delta agent's work: 0, or the failing step: -1 the record cannot be read, -2 too many
// backup sectors, -3 no backup area, -4 another block size, -5 no RAM, -6 the engine failed.
int qx_agent_run(QxPhase phase);
// What the agent would refuse before it changes anything, asked before the update starts: the
// same steps, with the engine only verifying the delta against the partition as it is.
int qx_agent_verify(QxPhase phase);

}  // namespace fota::delta
