// Whole-file reads and writes for the test programs that keep what they make across restarts or
// hand it to the test.
#pragma once

#include <stdint.h>

#include "kvax/fs.h"

// 1 when every byte was written and the file closed.
static inline int save(const char* path, const void* data, uint32_t length) {
  KVAX_FS_FILE* file = kvax_fs_fopen(path, "w");
  if (!file) return 0;
  const int written = kvax_fs_fwrite(data, 1, length, file) == length;
  return kvax_fs_fclose(file) == 0 && written;
}

// The length read, or 0.
static inline uint32_t load(const char* path, void* data, uint32_t capacity) {
  KVAX_FS_FILE* file = kvax_fs_fopen(path, "r");
  if (!file) return 0;
  const uint32_t length = (uint32_t)kvax_fs_fread(data, 1, capacity, file);
  kvax_fs_fclose(file);
  return length;
}
