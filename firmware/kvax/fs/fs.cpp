// The fs family's descriptor and directory calls: the platform's, made aware of large files.
#include "kvax/fs.h"

#include <utility>

#include "kvax/fs/file.h"
#include "kvax/fs/large_file.h"
#include "kvax/list/handle_table.h"
#include "platform/efs.h"

namespace {

namespace efs = platform::efs;
using efs::Error;
using kvax::fs::fail;
using kvax::fs::LargeFile;
using kvax::fs::Path;

static_assert(KVAX_O_WRONLY == efs::kWriteOnly && KVAX_O_RDWR == efs::kReadWrite &&
              KVAX_O_CREAT == efs::kCreate && KVAX_O_EXCL == efs::kExclusive &&
              KVAX_O_TRUNC == efs::kTruncate && KVAX_O_APPEND == efs::kAppend);
static_assert(sizeof(KVAX_FS_DIRENT) == sizeof(efs::DirEntry));

constexpr std::pair<Error, KVAX_FS_ERROR> kErrors[] = {
    {Error::kNone, KVAX_FS_NO_ERROR},
    {Error::kIllegalSequence, KVAX_FS_EILSEQ},
    {Error::kInvalid, KVAX_FS_EINVAL},
    {Error::kNoMemory, KVAX_FS_ENOMEM},
    {Error::kNotPermitted, KVAX_FS_EPERM},
    {Error::kNoEntry, KVAX_FS_ENOENT},
    {Error::kExists, KVAX_FS_EEXIST},
    {Error::kBadDescriptor, KVAX_FS_EBADF},
    {Error::kDenied, KVAX_FS_EACCES},
    {Error::kBusy, KVAX_FS_EBUSY},
    {Error::kCrossDevice, KVAX_FS_EXDEV},
    {Error::kNoDevice, KVAX_FS_ENODEV},
    {Error::kNotDirectory, KVAX_FS_ENOTDIR},
    {Error::kIsDirectory, KVAX_FS_EISDIR},
    {Error::kTooManyOpen, KVAX_FS_EMFILE},
    {Error::kTextBusy, KVAX_FS_ETXTBSY},
    {Error::kNoSpace, KVAX_FS_ENOSPC},
    {Error::kIllegalSeek, KVAX_FS_ESPIPE},
    {Error::kNameTooLong, KVAX_FS_ENAMETOOLONG},
    {Error::kNotEmpty, KVAX_FS_ENOTEMPTY},
    {Error::kLoop, KVAX_FS_ELOOP},
    {Error::kTimedOut, KVAX_FS_ETIMEDOUT},
    {Error::kStale, KVAX_FS_ESTALE},
    {Error::kQuota, KVAX_FS_EDQUOT},
};

constinit kvax::HandleTable<LargeFile> large_files;

auto has_descriptor(int32_t descriptor) {
  return [descriptor](const LargeFile& file) { return file.descriptor() == descriptor; };
}

auto find_large_file(int32_t descriptor) { return large_files.find_if(has_descriptor(descriptor)); }

// ---- Trees. All levels share one path, which each extends and then gives back as it was.

bool remove_tree(Path& path);

bool remove_entry(Path& directory, const char* name) {
  const size_t length = directory.size();
  const bool fits = directory.append('/') && directory.append(name);
  if (!fits) fail(Error::kNameTooLong);
  const bool gone = fits && (remove_tree(directory) || efs::last_error() == Error::kNoEntry);
  directory.truncate(length);
  return gone;
}

bool empty_directory(Path& path) {
  // A large file is empty from the moment that its header goes, so a power cut leaves no half.
  if (!remove_entry(path, LargeFile::kHeaderName) && efs::last_error() != Error::kNameTooLong)
    return false;
  kvax::fs::Directory listing(path.c_str());
  bool emptied = static_cast<bool>(listing);
  while (const char* name = listing.next()) emptied = remove_entry(path, name) && emptied;
  return emptied;
}

bool remove_tree(Path& path) {
  if (efs::unlink(path.c_str()) == 0) return true;
  return efs::last_error() == Error::kIsDirectory && empty_directory(path) &&
         efs::rmdir(path.c_str()) == 0;
}

// Kept out of line: only a caller that has a directory pays for the path on its stack.
[[gnu::noinline]] int32_t on_tree(const char* directory, bool (*action)(Path&)) {
  Path path(directory);
  return action(path) ? 0 : -1;
}

int32_t open_large_file(const char* path, int32_t flags) {
  constexpr int32_t kMustBeNew = KVAX_O_CREAT | KVAX_O_EXCL;
  auto file = kvax::try_make_unique<LargeFile>();
  if (!file) return fail(Error::kNoMemory);

  if (!kvax::fs::is_directory(path)) {
    if (efs::mkdir(path) != 0) return -1;
  } else if ((flags & kMustBeNew) == kMustBeNew) {
    return fail(Error::kExists);
  } else if ((flags & KVAX_O_TRUNC) && on_tree(path, empty_directory) != 0) {
    return -1;
  }
  if (!file->open(path, flags)) return -1;
  const LargeFile* added = large_files.add(std::move(file));
  return added ? added->descriptor() : fail(Error::kNoMemory);
}

int32_t report(const efs::Stat& status, KVAX_FS_STAT* out) {
  if (!out) return fail(Error::kInvalid);
  *out = {.inode = status.inode,
          .mode = status.mode,
          .links = status.links,
          .size = status.size,
          .accessed = status.accessed,
          .modified = status.modified,
          .changed = status.changed};
  return 0;
}

}  // namespace

int32_t kvax_fs_open(const char* path, int32_t flags, ...) {
  return (flags & KVAX_O_LARGEFILE) ? open_large_file(path, flags) : efs::open(path, flags);
}

int32_t kvax_fs_close(int32_t descriptor) {
  return large_files.take_if(has_descriptor(descriptor)) ? 0 : efs::close(descriptor);
}

int32_t kvax_fs_read(int32_t descriptor, void* buffer, size_t size) {
  const auto file = find_large_file(descriptor);
  if (!file) return efs::read(descriptor, buffer, size);
  return buffer || size == 0 ? file->read({static_cast<uint8_t*>(buffer), size})
                             : fail(Error::kInvalid);
}

int32_t kvax_fs_write(int32_t descriptor, const void* data, size_t size) {
  const auto file = find_large_file(descriptor);
  if (!file) return efs::write(descriptor, data, size);
  return data || size == 0 ? file->write({static_cast<const uint8_t*>(data), size})
                           : fail(Error::kInvalid);
}

int32_t kvax_fs_lseek(int32_t descriptor, int32_t offset, int32_t whence) {
  const auto file = find_large_file(descriptor);
  return file ? file->seek(offset, whence) : efs::lseek(descriptor, offset, whence);
}

int32_t kvax_fs_fstat(int32_t descriptor, KVAX_FS_STAT* out) {
  efs::Stat status;
  if (efs::fstat(descriptor, &status) != 0) return -1;
  if (const auto file = find_large_file(descriptor)) {
    const auto size = file->size();
    if (!size) return -1;
    status.size = *size;
  }
  return report(status, out);
}

int32_t kvax_fs_stat(const char* path, KVAX_FS_STAT* out) {
  efs::Stat status;
  return efs::stat(path, &status) == 0 ? report(status, out) : -1;
}

int32_t kvax_fs_statvfs(const char* path, KVAX_FS_STATVFS* out) {
  efs::Capacity capacity;
  if (!out) return fail(Error::kInvalid);
  if (efs::statvfs(path, &capacity) != 0) return -1;
  *out = {capacity.block_size, capacity.block_size, capacity.blocks, capacity.free_blocks,
          capacity.free_blocks};
  return 0;
}

int32_t kvax_fs_rename(const char* from, const char* to) { return efs::rename(from, to); }

int32_t kvax_fs_remove(const char* path) { return efs::unlink(path); }

int32_t kvax_fs_unlink(const char* path) {
  return kvax::fs::is_directory(path) ? on_tree(path, remove_tree) : efs::unlink(path);
}

int32_t kvax_fs_truncate(const char* path, int32_t size) {
  if (!kvax::fs::is_directory(path)) return efs::truncate(path, size);
  return size == 0 ? on_tree(path, empty_directory) : fail(Error::kIsDirectory);
}

int32_t kvax_fs_mkdir(const char* path, uint16_t /*mode*/) { return efs::mkdir(path); }

int32_t kvax_fs_rmdir(const char* path) { return efs::rmdir(path); }

KVAX_FS_DIR* kvax_fs_opendir(const char* path) {
  return reinterpret_cast<KVAX_FS_DIR*>(efs::opendir(path));
}

KVAX_FS_DIRENT* kvax_fs_readdir(KVAX_FS_DIR* directory) {
  return reinterpret_cast<KVAX_FS_DIRENT*>(
      efs::readdir(reinterpret_cast<efs::Directory*>(directory)));
}

int32_t kvax_fs_closedir(KVAX_FS_DIR* directory) {
  return efs::closedir(reinterpret_cast<efs::Directory*>(directory));
}

int32_t kvax_fs_get_errno_value() {
  for (const auto& [error, code] : kErrors) {
    if (error == efs::last_error()) return code;
  }
  return KVAX_FS_EIO;
}
