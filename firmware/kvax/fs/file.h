// Files and directories that close themselves, and the whole-file operations that firmware shares.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "kvax/fs.h"
#include "kvax/os/heap.h"
#include "util/bytes.h"
#include "util/text.h"

namespace kvax::fs {

using Path = util::FixedText<KVAX_FS_PATH_MAX>;

// Flags that open a file for writing from its start, empty.
inline constexpr int32_t kOverwrite = KVAX_O_WRONLY | KVAX_O_CREAT | KVAX_O_TRUNC;

// Every operation on a file that is not open fails.
class File {
 public:
  File() = default;
  explicit File(const char* path, int32_t flags = KVAX_O_RDONLY);
  File(File&& other) noexcept : descriptor_(other.release()) {}
  File& operator=(File&& other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    other.close();
    return *this;
  }
  ~File() { close(); }

  explicit operator bool() const { return descriptor_ >= 0; }
  int32_t descriptor() const { return descriptor_; }
  int32_t release() { return std::exchange(descriptor_, -1); }
  bool close();

  // The front of `buffer` that was filled: all of it, except at the end of the file.
  std::optional<util::MutableBytes> read(util::MutableBytes buffer);
  bool read_exactly(util::MutableBytes buffer);
  // False unless all of it was written.
  bool write(util::Bytes data);
  bool write(std::string_view text) { return write(util::as_bytes(text)); }
  bool seek(int32_t offset, int32_t whence = KVAX_SEEK_SET);
  std::optional<uint32_t> size() const;

 private:
  int32_t descriptor_ = -1;
};

// A listing without "." and "..":   while (const char* name = directory.next()) ...
class Directory {
 public:
  explicit Directory(const char* path) : listing_(kvax_fs_opendir(path)) {}
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  explicit operator bool() const { return listing_ != nullptr; }
  // Null at the end. The name lasts until the next call.
  const char* next();

 private:
  KVAX_FS_DIR* listing_;
};

// Writes a file's new content beside it, as PATH.new. Until commit() the file stays as it was,
// through errors and power cuts alike; without a commit the draft is removed.
class Replacement {
 public:
  explicit Replacement(const char* path);
  ~Replacement();

  // After one failure every later write fails, and so does the commit.
  bool write(util::Bytes data);
  bool write(std::string_view text) { return write(util::as_bytes(text)); }
  bool commit();

 private:
  Path draft_path_;
  File draft_;
};

// The path as the file system takes it: "/"-separated names without empty ones, "." or "..", where
// ".." stops at the root. Nothing when it does not fit.
std::optional<Path> normal_path(std::string_view path);
// Whether a name along a normal path is a link, or the path names a file that has other names too.
bool has_alias(const Path& normal);

bool exists(const char* path);
bool is_directory(const char* path);
// Nothing for a directory or a missing file.
std::optional<uint32_t> file_size(const char* path);

// Creates the directory and any missing above it. True when it exists afterwards.
bool make_directories(std::string_view path);

// The whole file, at the front of `buffer`; nothing when it cannot be read or does not fit.
std::optional<util::MutableBytes> read_file(const char* path, util::MutableBytes buffer);
// The same on OsHeap. A zero that size() does not count follows the content, to end a text.
std::optional<Buffer> read_file(const char* path, size_t max_size = KVAX_FS_LARGE_FILE_MAX);

// Replaces or creates the file, all or nothing.
bool write_file(const char* path, util::Bytes content);
inline bool write_file(const char* path, std::string_view text) {
  return write_file(path, util::as_bytes(text));
}

}  // namespace kvax::fs
