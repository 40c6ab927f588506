// Files and directories. A call that fails gives -1 or NULL; kvax_fs_get_errno_value() says why.
// "mod", "./mod" and "/mod" are one place.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

// Flags of kvax_fs_open().
enum {
  KVAX_O_RDONLY = 0,
  KVAX_O_WRONLY = 1,
  KVAX_O_RDWR = 2,
  KVAX_O_ACCMODE = 3,
  // A file of up to KVAX_FS_LARGE_FILE_MAX bytes in which every write is all or nothing, even
  // across a power cut. It is created when absent, and is a directory to calls that take a path.
  KVAX_O_LARGEFILE = 8,
  KVAX_O_CREAT = 0x40,
  KVAX_O_EXCL = 0x80,
  KVAX_O_TRUNC = 0x200,
  KVAX_O_APPEND = 0x400
};

enum { KVAX_SEEK_SET = 0, KVAX_SEEK_CUR = 1, KVAX_SEEK_END = 2 };

// Bits of KVAX_FS_STAT.mode.
enum { KVAX_S_IFDIR = 0x4000, KVAX_S_IFREG = 0x8000 };

enum { KVAX_FS_EOF = -1, KVAX_FS_PATH_MAX = 1023, KVAX_FS_LARGE_FILE_MAX = 2097152 };

typedef enum {
  KVAX_FS_NO_ERROR = 0,
  KVAX_FS_EPERM = 1,
  KVAX_FS_ENOENT = 2,
  KVAX_FS_EIO = 5,
  KVAX_FS_EBADF = 9,
  KVAX_FS_ENOMEM = 12,
  KVAX_FS_EACCES = 13,
  KVAX_FS_EBUSY = 16,
  KVAX_FS_EEXIST = 17,
  KVAX_FS_EXDEV = 18,
  KVAX_FS_ENODEV = 19,
  KVAX_FS_ENOTDIR = 20,
  KVAX_FS_EISDIR = 21,
  KVAX_FS_EINVAL = 22,
  KVAX_FS_EMFILE = 24,
  KVAX_FS_ETXTBSY = 26,
  KVAX_FS_ENOSPC = 28,
  KVAX_FS_ESPIPE = 29,
  KVAX_FS_ENAMETOOLONG = 36,
  KVAX_FS_ENOTEMPTY = 39,
  KVAX_FS_ELOOP = 40,
  KVAX_FS_EILSEQ = 84,
  KVAX_FS_ETIMEDOUT = 110,
  KVAX_FS_ESTALE = 116,
  KVAX_FS_EDQUOT = 122
} KVAX_FS_ERROR;

typedef struct KVAX_FS_FILE KVAX_FS_FILE;
typedef struct KVAX_FS_DIR KVAX_FS_DIR;

typedef struct {
  char name[KVAX_FS_PATH_MAX + 1];
} KVAX_FS_DIRENT;

typedef struct {
  uint16_t device;
  uint32_t inode;
  uint16_t mode;
  uint8_t links;
  uint32_t size;
  uint16_t owner;
  uint16_t group;
  uint32_t special_device;
  uint32_t accessed;  // Seconds since 1970.
  uint32_t modified;
  uint32_t changed;
} KVAX_FS_STAT;

typedef struct {
  uint32_t block_size;
  uint32_t fragment_size;
  uint32_t blocks;
  uint32_t free_blocks;
  uint32_t available_blocks;
} KVAX_FS_STATVFS;

// ---- Buffered streams, as in C. A failed write may show only at the flush or the close.

KVAX_FS_FILE* kvax_fs_fopen(const char* path, const char* mode);
int32_t kvax_fs_fclose(KVAX_FS_FILE* stream);
size_t kvax_fs_fread(void* buffer, size_t item_size, size_t count, KVAX_FS_FILE* stream);
size_t kvax_fs_fwrite(const void* data, size_t item_size, size_t count, KVAX_FS_FILE* stream);
int32_t kvax_fs_fseek(KVAX_FS_FILE* stream, int32_t offset, int32_t whence);
int32_t kvax_fs_ftell(KVAX_FS_FILE* stream);
int32_t kvax_fs_fflush(KVAX_FS_FILE* stream);
int32_t kvax_fs_feof(KVAX_FS_FILE* stream);
int32_t kvax_fs_fgetc(KVAX_FS_FILE* stream);
int32_t kvax_fs_fputc(int32_t byte, KVAX_FS_FILE* stream);
char* kvax_fs_fgets(char* buffer, int32_t size, KVAX_FS_FILE* stream);
int32_t kvax_fs_fputs(const char* text, KVAX_FS_FILE* stream);

// ---- Descriptors, as in POSIX.

// With KVAX_O_CREAT a 16-bit mode may follow. The file system has no access rights to apply it to.
int32_t kvax_fs_open(const char* path, int32_t flags, ...);
int32_t kvax_fs_close(int32_t descriptor);
int32_t kvax_fs_read(int32_t descriptor, void* buffer, size_t size);
int32_t kvax_fs_write(int32_t descriptor, const void* data, size_t size);
// In a large file a position beyond the end is taken as the end.
int32_t kvax_fs_lseek(int32_t descriptor, int32_t offset, int32_t whence);
int32_t kvax_fs_fstat(int32_t descriptor, KVAX_FS_STAT* status);

// ---- Names

int32_t kvax_fs_stat(const char* path, KVAX_FS_STAT* status);
int32_t kvax_fs_statvfs(const char* path, KVAX_FS_STATVFS* capacity);
int32_t kvax_fs_rename(const char* from, const char* to);
// Removes a plain file only.
int32_t kvax_fs_remove(const char* path);
// Removes a file, a large file, or a directory WITH ALL THAT IT HOLDS.
int32_t kvax_fs_unlink(const char* path);
// A large file takes only the size 0, which likewise empties any directory.
int32_t kvax_fs_truncate(const char* path, int32_t size);
int32_t kvax_fs_mkdir(const char* path, uint16_t mode);
int32_t kvax_fs_rmdir(const char* path);

// ---- Listings. They include "." and "..".

KVAX_FS_DIR* kvax_fs_opendir(const char* path);
// NULL at the end. The entry lasts until the next call on the same listing.
KVAX_FS_DIRENT* kvax_fs_readdir(KVAX_FS_DIR* directory);
int32_t kvax_fs_closedir(KVAX_FS_DIR* directory);

// Why the calling task's last failed call failed: a KVAX_FS_ERROR.
int32_t kvax_fs_get_errno_value(void);

KVAX_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(KVAX_FS_DIRENT) == 1024);
static_assert(sizeof(KVAX_FS_STAT) == 36 && sizeof(KVAX_FS_STATVFS) == 20);
#endif
