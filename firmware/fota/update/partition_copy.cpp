// The backup that the source check makes of what an update may replace.
#include <algorithm>

#include "fota/flash/kvax_fota_base.h"
#include "fota/update/package_check.h"
#include "kvax/os/heap.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_fota_api", KVAX_TRACE_MODULE_FOTA);

namespace {

constexpr uint32_t kMinPieceSize = 8192;

enum CopyStep : int {
  kNoGeometry = -1,
  kBlockSizesDiffer = -2,
  kPageSizesDiffer = -3,
  kTargetTooSmall = -4,
  kNoMemory = -5,
  kEraseFailed = -6,
  kReadFailed = -7,
  kWriteFailed = -8,
};

struct Geometry {
  uint32_t block_size = 0;
  uint32_t size = 0;
  uint32_t page_size = 0;
};

struct BackupEntry {
  uint32_t source;
  uint32_t target;
  const char* error;
};

constexpr BackupEntry kBackups[] = {
    {KVAX_FOTA_PARTITION_APPS, KVAX_FOTA_PARTITION_APPS_BACKUP, "AGENT Partition copy Error"},
    {KVAX_FOTA_PARTITION_TZ, KVAX_FOTA_PARTITION_TZ_BACKUP, "TZ Partition copy Error"},
    {KVAX_FOTA_PARTITION_RPM, KVAX_FOTA_PARTITION_RPM_BACKUP, "RPM Partition copy Error"},
};

bool geometry_of(uint32_t id, Geometry& geometry) {
  return kvax_fota_base_partition_info_get_extended(id, &geometry.block_size, &geometry.size,
                                                    &geometry.page_size);
}

int copy_block(uint32_t source, uint32_t target, uint32_t offset, uint32_t block_size,
               kvax::Buffer& piece) {
  if (!kvax_fota_base_block_erase(target, offset)) return kEraseFailed;
  for (uint32_t done = 0; done < block_size; done += static_cast<uint32_t>(piece.size())) {
    const auto size = static_cast<uint32_t>(std::min<size_t>(piece.size(), block_size - done));
    if (!kvax_fota_base_partition_data_read(source, offset + done, piece.data(), size)) {
      return kReadFailed;
    }
    if (!kvax_fota_base_partition_data_write(target, offset + done, piece.data(), size)) {
      return kWriteFailed;
    }
  }
  return 0;
}

}  // namespace

int kvax_fota_partition_copy(uint32_t source, uint32_t target) {
  Geometry from;
  Geometry to;
  if (!geometry_of(source, from) || !geometry_of(target, to)) return kNoGeometry;
  if (from.block_size != to.block_size) {
    KVAX_TRACE_ERROR("Error FromBlockSize 0x%08X, ToBlockSize 0x%08X", from.block_size,
                     to.block_size);
    return kBlockSizesDiffer;
  }
  if (from.page_size != to.page_size) {
    KVAX_TRACE_ERROR("Error FromLpaSize 0x%08X, ToLpaSize 0x%08X", from.page_size, to.page_size);
    return kPageSizesDiffer;
  }
  if (to.size < from.size) {
    KVAX_TRACE_ERROR("Error FromPartitionSize: 0x%08X, ToPartitionSize: 0x%08X", from.size,
                     to.size);
    return kTargetTooSmall;
  }
  kvax::Buffer piece;
  if (!piece.allocate(std::max(from.page_size, kMinPieceSize))) return kNoMemory;
  for (uint32_t offset = 0; offset < from.size; offset += from.block_size) {
    if (const int step = copy_block(source, target, offset, from.block_size, piece); step != 0) {
      return step;
    }
  }
  return 0;
}

KvaxFotaResult kvax_fota_partition_backup(uint32_t action) {
  if (action == 1) return KVAX_FOTA_RESULT_SUCCESS;
  if (action != 0) {
    KVAX_TRACE_ERROR("Bad action %d", static_cast<int>(action));
    return KVAX_FOTA_RESULT_BAD_ACTION;
  }
  KVAX_TRACE_LOG("Start Partition Backup");
  for (const BackupEntry& backup : kBackups) {
    if (kvax_fota_partition_copy(backup.source, backup.target) != 0) {
      KVAX_TRACE_ERROR("%s", backup.error);
      return KVAX_FOTA_RESULT_BACKUP_FAILED;
    }
  }
  KVAX_TRACE_LOG("End Partition Backup");
  return KVAX_FOTA_RESULT_SUCCESS;
}

KvaxFotaResult kvax_fota_partition_restore(uint32_t rewritten) {
  KVAX_TRACE_LOG("Start Partition Restore");
  for (const BackupEntry& backup : kBackups) {
    if ((rewritten & 1U << backup.source) == 0) continue;
    if (const int step = kvax_fota_partition_copy(backup.target, backup.source); step != 0) {
      KVAX_TRACE_ERROR("Partition restore Error %d, to %u", step, backup.source);
      return KVAX_FOTA_RESULT_BACKUP_FAILED;
    }
  }
  KVAX_TRACE_LOG("End Partition Restore");
  return KVAX_FOTA_RESULT_SUCCESS;
}
