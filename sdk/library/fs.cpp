#include "kvax/fs.h"

#include <cstdarg>

#include "kvax/os/heap.h"
#include "library/call.h"
#include "records/fs.h"

using namespace kvax::rm;
using namespace kvax::rm::fs;

namespace {

constexpr int32_t kFailed = -1;

// A listing's entry lasts until the next call on it, so each listing has its own.
struct Listing {
  KVAX_FS_DIRENT entry;
};

HandleValue value_of(const void* object) { return to_word(object); }

}  // namespace

// ---- Streams

KVAX_FS_FILE* kvax_fs_fopen(const char* path, const char* mode) {
  const HandleValue handle = new_handle_value();
  const uint32_t opened = call(kFopen, {.handle = handle, .path = path, .mode = mode}, 0);
  return opened == 0 ? nullptr : from_word<KVAX_FS_FILE*>(handle);
}

int32_t kvax_fs_fclose(KVAX_FS_FILE* stream) {
  return call(kFclose, {.handle = value_of(stream)}, KVAX_FS_EOF);
}

size_t kvax_fs_fread(void* buffer, size_t item_size, size_t count, KVAX_FS_FILE* stream) {
  StreamRead request{.handle = value_of(stream),
                     .buffer = buffer,
                     .item_size = static_cast<uint32_t>(item_size),
                     .count = static_cast<uint32_t>(count)};
  return static_cast<size_t>(std::max(call(kFread, request, 0), 0));
}

size_t kvax_fs_fwrite(const void* data, size_t item_size, size_t count, KVAX_FS_FILE* stream) {
  StreamWrite request{.handle = value_of(stream),
                      .buffer = data,
                      .item_size = static_cast<uint32_t>(item_size),
                      .count = static_cast<uint32_t>(count)};
  return static_cast<size_t>(std::max(call(kFwrite, request, 0), 0));
}

int32_t kvax_fs_fseek(KVAX_FS_FILE* stream, int32_t offset, int32_t whence) {
  return call(kFseek, {.handle = value_of(stream), .offset = offset, .whence = whence});
}

int32_t kvax_fs_ftell(KVAX_FS_FILE* stream) { return call(kFtell, {.handle = value_of(stream)}); }
int32_t kvax_fs_fflush(KVAX_FS_FILE* stream) {
  return call(kFflush, {.handle = value_of(stream)}, KVAX_FS_EOF);
}
int32_t kvax_fs_feof(KVAX_FS_FILE* stream) { return call(kFeof, {.handle = value_of(stream)}, 1); }
int32_t kvax_fs_fgetc(KVAX_FS_FILE* stream) {
  return call(kFgetc, {.handle = value_of(stream)}, KVAX_FS_EOF);
}

int32_t kvax_fs_fputc(int32_t byte, KVAX_FS_FILE* stream) {
  return call(kFputc, {.handle = value_of(stream), .byte = byte}, KVAX_FS_EOF);
}

char* kvax_fs_fgets(char* buffer, int32_t size, KVAX_FS_FILE* stream) {
  const int32_t read = call(kFgets, {.handle = value_of(stream), .length = size, .buffer = buffer});
  return read > 0 ? buffer : nullptr;
}

int32_t kvax_fs_fputs(const char* text, KVAX_FS_FILE* stream) {
  return call(kFputs, {.handle = value_of(stream), .text = text}, KVAX_FS_EOF);
}

// ---- Descriptors

int32_t kvax_fs_open(const char* path, int32_t flags, ...) {
  Open request{.handle = new_handle_value(), .path = path, .flags = flags};
  if (flags & KVAX_O_CREAT) {
    va_list arguments;
    va_start(arguments, flags);
    request.mode = static_cast<uint16_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  return call(kOpen, request) < 0 ? kFailed : from_word<int32_t>(request.handle);
}

int32_t kvax_fs_close(int32_t descriptor) {
  return call(kClose, {.descriptor = to_word(descriptor)});
}

int32_t kvax_fs_read(int32_t descriptor, void* buffer, size_t size) {
  return call(
      kRead,
      {.descriptor = to_word(descriptor), .count = static_cast<uint32_t>(size), .buffer = buffer});
}

int32_t kvax_fs_write(int32_t descriptor, const void* data, size_t size) {
  return call(
      kWrite,
      {.descriptor = to_word(descriptor), .count = static_cast<uint32_t>(size), .buffer = data});
}

int32_t kvax_fs_lseek(int32_t descriptor, int32_t offset, int32_t whence) {
  return call(kLseek, {.descriptor = to_word(descriptor), .offset = offset, .whence = whence});
}

int32_t kvax_fs_fstat(int32_t descriptor, KVAX_FS_STAT* status) {
  return call(kFstat, {.descriptor = to_word(descriptor), .status = status});
}

// ---- Names

int32_t kvax_fs_stat(const char* path, KVAX_FS_STAT* status) {
  return call(kStat, {.path = path, .status = status});
}

int32_t kvax_fs_statvfs(const char* path, KVAX_FS_STATVFS* capacity) {
  return call(kStatvfs, {.path = path, .capacity = capacity});
}

int32_t kvax_fs_rename(const char* from, const char* to) {
  return call(kRename, {.from = from, .to = to});
}

int32_t kvax_fs_remove(const char* path) { return call(kRemove, {.path = path}); }
int32_t kvax_fs_unlink(const char* path) { return call(kUnlink, {.path = path}); }
int32_t kvax_fs_rmdir(const char* path) { return call(kRmdir, {.path = path}); }

int32_t kvax_fs_truncate(const char* path, int32_t size) {
  return call(kTruncate, {.path = path, .length = size});
}

int32_t kvax_fs_mkdir(const char* path, uint16_t mode) {
  return call(kMkdir, {.path = path, .mode = mode});
}

// ---- Listings

KVAX_FS_DIR* kvax_fs_opendir(const char* path) {
  auto listing = kvax::try_make_unique<Listing>();
  if (!listing || call(kOpendir, {.handle = value_of(listing.get()), .path = path}, 0) == 0) {
    return nullptr;
  }
  return reinterpret_cast<KVAX_FS_DIR*>(listing.release());
}

KVAX_FS_DIRENT* kvax_fs_readdir(KVAX_FS_DIR* directory) {
  auto* listing = reinterpret_cast<Listing*>(directory);
  if (!listing) return nullptr;
  HandleRequest request{.handle = value_of(listing)};
  EntryResponse response{.result = &listing->entry};
  if (!exchange(kReaddir, request, response)) return nullptr;
  return response.result;
}

int32_t kvax_fs_closedir(KVAX_FS_DIR* directory) {
  auto* listing = reinterpret_cast<Listing*>(directory);
  if (!listing) return kFailed;
  const int32_t result = call(kClosedir, {.handle = value_of(listing)});
  kvax::HeapDeleter{}(listing);
  return result;
}

int32_t kvax_fs_get_errno_value(void) { return call(kErrno, {}, KVAX_FS_EIO); }
