// How update code reaches flash: partitions by id, addressed in bytes, and a window on RAM that
// looks like one more partition. No handle outlives a call.
//
// Every call gives 1 on success and 0 on failure. One that is refused changes nothing.
#pragma once

#include <cstdint>

#include "util/bytes.h"

// Update packages carry these numbers.
enum KVAX_FOTA_PARTITION : uint32_t {
  KVAX_FOTA_PARTITION_STATE = 0,
  KVAX_FOTA_PARTITION_APPS = 1,
  KVAX_FOTA_PARTITION_APPS_BACKUP = 2,
  KVAX_FOTA_PARTITION_PACKAGE = 3,
  KVAX_FOTA_PARTITION_SCRATCH = 4,  // The package's partition; the agents use its last blocks.
  KVAX_FOTA_PARTITION_ICO = 5,
  KVAX_FOTA_PARTITION_TZ_BACKUP = 6,
  KVAX_FOTA_PARTITION_RPM_BACKUP = 7,
  KVAX_FOTA_PARTITION_BACKUP = 8,
  KVAX_FOTA_PARTITION_SBL = 10,
  KVAX_FOTA_PARTITION_MIBIB = 11,
  KVAX_FOTA_PARTITION_TZ = 12,
  KVAX_FOTA_PARTITION_MBA = 13,
  KVAX_FOTA_PARTITION_ACDB = 14,
  KVAX_FOTA_PARTITION_RPM = 15,
  KVAX_FOTA_PARTITION_QDSP = 16,
  KVAX_FOTA_PARTITION_SEC = 17,
  KVAX_FOTA_PARTITION_DEVCFG = 18,
  // Memory. It reports the name and geometry of QDSP, but they limit none of its offsets.
  KVAX_FOTA_PARTITION_RAM = 19,
};

int kvax_fota_base_partition_name(uint32_t id, const char** name);
int kvax_fota_base_partition_info_get(uint32_t id, uint32_t* block_size, uint32_t* partition_size);
int kvax_fota_base_partition_info_get_extended(uint32_t id, uint32_t* block_size,
                                               uint32_t* partition_size, uint32_t* page_size);

// 1 when the partition holds an image that the boot chain would start (not the RAM window).
int kvax_fota_base_image_whole(uint32_t id);

// Any range.
int kvax_fota_base_partition_data_read(uint32_t id, uint32_t offset, void* buffer, uint32_t size);
// Whole pages, which must have been erased.
int kvax_fota_base_partition_data_write(uint32_t id, uint32_t offset, const void* data,
                                        uint32_t size);

// One block's worth, from the page that holds `offset`.
int kvax_fota_base_block_read(uint32_t id, uint32_t offset, void* buffer);
// Erases and programs the block that starts at `offset`.
int kvax_fota_base_block_write(uint32_t id, uint32_t offset, const void* data);
// Fills the block that starts at `offset` with 0xFF.
int kvax_fota_base_block_erase(uint32_t id, uint32_t offset);
// Erases the block that holds `offset`.
int kvax_fota_base_block_unlock(uint32_t id, uint32_t offset);

// For the RAM window only.
int kvax_fota_base_ram_read(uint32_t id, uint32_t offset, void* buffer, uint32_t size);
int kvax_fota_base_ram_write(uint32_t id, uint32_t offset, const void* data, uint32_t size);
// The window's own bytes; empty unless there is memory behind all of them.
util::MutableBytes kvax_fota_base_ram_map(uint32_t offset, uint32_t size);

// From and to OsHeap.
int kvax_fota_base_buffer_alloc(void** buffer, uint32_t size);
int kvax_fota_base_buffer_free(void* buffer);

// Keeps the processor out of its low-power modes until the next reboot; 0 when already done.
int kvax_fota_base_disable_lpm();

// A pin that toggles about once a second while an update keeps calling the tick.
int kvax_fota_base_activity_init();
void kvax_fota_base_activity_tick();
