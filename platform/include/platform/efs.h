// The application processor's file system: descriptors, buffered streams, directories, item files.
//
// "mod", "./mod" and "/mod" are one place, and ".." stops at the root. There are no access rights.
// A call that fails gives -1 or null and leaves the cause in the calling thread's last_error().
// A power cut can tear a write, but not one of up to kAtomicWrite bytes, and no other call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::efs {

inline constexpr size_t kMaxPath = 1023;
inline constexpr size_t kAtomicWrite = 16;

// Flags of open(); others are ignored.
inline constexpr int kReadOnly = 0;
inline constexpr int kWriteOnly = 1;
inline constexpr int kReadWrite = 2;
inline constexpr int kAccessMask = 3;
inline constexpr int kCreate = 0x40;
inline constexpr int kExclusive = 0x80;
inline constexpr int kTruncate = 0x200;
inline constexpr int kAppend = 0x400;

inline constexpr int kFromStart = 0;
inline constexpr int kFromCurrent = 1;
inline constexpr int kFromEnd = 2;

enum class Error : uint32_t {
  kNone = 0,
  kIllegalSequence = 4,
  kInvalid = 5,
  kNoMemory = 6,
  kNotPermitted = 1001,
  kNoEntry = 1002,
  kIo = 1005,
  kExists = 1006,
  kBadDescriptor = 1009,
  kDenied = 1013,
  kBusy = 1016,
  kCrossDevice = 1018,
  kNoDevice = 1019,
  kNotDirectory = 1020,
  kIsDirectory = 1021,
  kTooManyOpen = 1024,
  kTextBusy = 1026,
  kNoSpace = 1028,
  kIllegalSeek = 1029,
  kNameTooLong = 1036,
  kNotEmpty = 1039,
  kLoop = 1040,
  kTimedOut = 1110,
  kStale = 1116,
  kQuota = 1122,
};

Error last_error();
void set_last_error(Error error);

struct Stat {
  static constexpr uint16_t kDirectory = 0x4000;
  static constexpr uint16_t kRegular = 0x8000;
  static constexpr uint16_t kLink = 0x2000;  // only from lstat()

  bool is_directory() const { return (mode & kDirectory) != 0; }
  bool is_regular() const { return (mode & kRegular) != 0; }
  bool is_link() const { return (mode & kLink) != 0; }

  uint32_t inode;
  uint16_t mode;
  uint8_t links;  // names of a regular file, at most 255
  uint32_t size;
  uint32_t accessed;  // Seconds since 1970.
  uint32_t modified;
  uint32_t changed;
};

struct Capacity {
  uint32_t block_size;
  uint32_t blocks;
  uint32_t free_blocks;
};

// ---- Descriptors. A directory cannot be opened.

int open(const char* path, int flags);
int close(int descriptor);
int32_t read(int descriptor, void* buffer, size_t size);
// Writes what there is room for; -1 only when that is nothing. A short write sets the error too.
int32_t write(int descriptor, const void* data, size_t size);
int32_t lseek(int descriptor, int32_t offset, int whence);
int fstat(int descriptor, Stat* status);

// ---- Names

int stat(const char* path, Stat* status);
// As stat(), but a link that the path ends in is reported as itself, not as what it names.
int lstat(const char* path, Stat* status);
int statvfs(const char* path, Capacity* capacity);
int unlink(const char* path);
// Replaces a file that has the new name.
int rename(const char* from, const char* to);
int truncate(const char* path, int32_t size);
int mkdir(const char* path);
int rmdir(const char* path);

// ---- Listings: ".", "..", then the names that were there at opendir(), sorted.

struct Directory;
struct DirEntry {
  char name[kMaxPath + 1];
};

Directory* opendir(const char* path);
// Null at the end. The entry lasts until the next call on the same listing.
DirEntry* readdir(Directory* directory);
int closedir(Directory* directory);

// ---- Streams, with the modes of C. Small writes gather until a flush, a seek, a read or the
// close.

struct Stream;

Stream* fopen(const char* path, const char* mode);
int fclose(Stream* stream);
size_t fread(void* buffer, size_t item_size, size_t count, Stream* stream);
size_t fwrite(const void* data, size_t item_size, size_t count, Stream* stream);
int fseek(Stream* stream, int32_t offset, int whence);
int32_t ftell(Stream* stream);
int fflush(Stream* stream);
int feof(Stream* stream);

// ---- Item files: ordinary files that are small, and read and written whole.

// Creates the missing directories. The item is wholly old or wholly new after a power cut.
int put_item(const char* path, std::span<const uint8_t> data);
// The item's size; an item that does not fit is an error.
int32_t get_item(const char* path, std::span<uint8_t> out);

}  // namespace platform::efs
