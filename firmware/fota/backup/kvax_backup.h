// A copy of the first customer program, kept in the raw partition "0:BACKUP" outside the file
// system, and the switch that allows it ("/m2m/backupen").
//
// Partition content: the file's size N, its header check value, its code check value, reserved
// bytes up to offset 64, then the file. Each block is erased and programmed whole.
//
// Results: 1 success, 0 failure, -1 bad arguments. A handle does one operation at a time; a second
// caller is refused ("Handle in use") rather than made to wait.
#pragma once

#include <cstdint>

#include "kvax/types.h"

struct KVAX_BACKUP;
using KVAX_BACKUP_HANDLE = KVAX_BACKUP*;

// The two check values of a program: those of its header and of its code.
struct KVAX_BACKUP_CRC {
  uint32_t header;
  uint32_t code;
};

inline constexpr const char* kBackupEnablePath = "/m2m/backupen";

int32_t kvax_backup_init(KVAX_BACKUP_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context);
int32_t kvax_backup_deinit(KVAX_BACKUP_HANDLE handle);
int32_t kvax_backup_get_enable(KVAX_BACKUP_HANDLE handle, uint8_t* enable);
// Also what later calls of this boot see. Disabling erases the copy first.
int32_t kvax_backup_enable(KVAX_BACKUP_HANDLE handle, uint8_t enable);
// 1 when the stored copy is whole. With `expected` and `same`, `same` tells whether it is the copy
// of a file of that size and those check values.
int32_t kvax_backup_check(KVAX_BACKUP_HANDLE handle, const KVAX_BACKUP_CRC* expected,
                          uint32_t expected_size, uint8_t* same);
int32_t kvax_backup_store(KVAX_BACKUP_HANDLE handle, const char* path, const KVAX_BACKUP_CRC* crc,
                          uint32_t size);
// Writes beside the file, and replaces it only once the copy has been read whole and checked.
int32_t kvax_backup_restore(KVAX_BACKUP_HANDLE handle, const char* path);

namespace fota::backup {

inline constexpr uint32_t kProgramHeaderSize = 164;
inline constexpr uint32_t kHeaderCrcOffset = 160;
inline constexpr uint32_t kCodeCrcOffset = 124;

// The seed of both check values: the CRC of "M2M_VARLO_PONDRIX" with its terminator, from 0.
uint32_t program_crc_seed();
// Of a program's header, with its own check-value field taken as zero.
uint32_t program_header_crc(const uint8_t (&header)[kProgramHeaderSize]);

}  // namespace fota::backup
