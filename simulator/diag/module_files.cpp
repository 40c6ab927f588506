/*
 * Keeps a module file system in a folder of the host, with handles and error codes of its own.
 * Every path goes through local, which maps it below root_ or refuses it. Open files are held as
 * descriptors in files_, open folders as finished listings in folders_, each under a handle that
 * later calls must give. The calls that load or store a whole file need no handle.
 */
#include "simulator/diag/module_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/linux/file_modes.h"

namespace simulator::diag {
namespace {

namespace fs = std::filesystem;
using platform::host::UniqueFd;

// The module's open flags, which are Linux's.
constexpr uint32_t kAccessBits = 03;
// Written in octal, so kCreate is 64, not 100. open translates each flag by name.
constexpr uint32_t kCreate = 0100;
constexpr uint32_t kTruncate = 01000;
constexpr uint32_t kAppend = 02000;
constexpr size_t kMaxPath = 1023;

Errno errno_of(int error) {
  switch (error) {
    case ENOENT:
      return kNoEntry;
    case ENOTDIR:
      return kNotFolder;
    case EISDIR:
      return kIsFolder;
    case EEXIST:
      return kExists;
    case ENOTEMPTY:
      return kNotEmpty;
    // Errors without a code of their own, such as a denied permission, all become kInvalid.
    default:
      return kInvalid;
  }
}

}  // namespace

// Maps a module path to the host's. The leading slash is dropped and dots are resolved in the text
// alone: "/a/../b" becomes b below root_, while "a/../../b" keeps a leading ".." and is refused.
// "/", "." and "a/.." give root_ itself, which callers that delete must rule out.
std::optional<fs::path> ModuleFiles::local(const std::string& path) const {
  if (path.empty() || path.size() > kMaxPath) return std::nullopt;
  const fs::path relative = fs::path(path).relative_path().lexically_normal();
  for (const fs::path& part : relative) {
    if (part == "..") return std::nullopt;
  }
  return relative.empty() || relative == "." ? root_ : root_ / relative;
}

Errno ModuleFiles::open(const std::string& path, uint32_t flags, int32_t& handle) {
  handle = -1;
  const auto file = local(path);
  if (!file) return path.size() > kMaxPath ? kNameTooLong : kInvalid;
  if (files_.size() >= kMaxOpen) return kTooManyOpen;
  // The root of a file system is always there, even before anything was stored.
  std::error_code error;
  fs::create_directories(root_, error);
  // Write-only access is widened to read and write.
  int mode = (flags & kAccessBits) == 0 ? O_RDONLY : O_RDWR;
  if (flags & kCreate) mode |= O_CREAT;
  if (flags & kTruncate) mode |= O_TRUNC;
  if (flags & kAppend) mode |= O_APPEND;
  // A symbolic link as the last part of the path is refused, so it cannot lead out of root_.
  UniqueFd fd(::open(file->c_str(), mode | O_CLOEXEC | O_NOFOLLOW, platform::host::kFileMode));
  if (!fd) return errno_of(errno);
  // Linux opens a folder for reading without complaint, so this must be tested; the descriptor
  // closes itself on return.
  if (fs::is_directory(*file)) return kIsFolder;
  handle = free_file_handle();
  files_.emplace(handle, std::move(fd));
  return kOk;
}

Errno ModuleFiles::close(int32_t handle) { return files_.erase(handle) ? kOk : kBadHandle; }

Errno ModuleFiles::read(int32_t handle, uint32_t offset, uint32_t size, std::string& data) {
  const auto file = files_.find(handle);
  if (file == files_.end()) return kBadHandle;
  data.resize(size);
  // Reads at the given offset, without a file position. At or past the end of the file this gives
  // empty data and kOk.
  const ssize_t count = ::pread(file->second.get(), data.data(), size, offset);
  data.resize(std::max<ssize_t>(count, 0));
  return count < 0 ? errno_of(errno) : kOk;
}

Errno ModuleFiles::write(int32_t handle, uint32_t offset, std::string_view data) {
  const auto file = files_.find(handle);
  if (file == files_.end()) return kBadHandle;
  // On Linux, a file opened with kAppend gets the data at its end, whatever the offset.
  const ssize_t count = ::pwrite(file->second.get(), data.data(), data.size(), offset);
  return count == static_cast<ssize_t>(data.size()) ? kOk : errno_of(errno);
}

Errno ModuleFiles::unlink(const std::string& path) {
  const auto file = local(path);
  if (!file || *file == root_) return kInvalid;
  return ::unlink(file->c_str()) == 0 ? kOk : errno_of(errno);
}

Errno ModuleFiles::make_folder(const std::string& path) {
  const auto folder = local(path);
  if (!folder) return kInvalid;
  std::error_code error;
  fs::create_directories(root_, error);
  // A folder that already exists counts as made, but a file of that name is an error. Missing
  // parents are not created.
  if (::mkdir(folder->c_str(), platform::host::kFolderMode) == 0 ||
      (errno == EEXIST && fs::is_directory(*folder))) {
    return kOk;
  }
  return errno_of(errno);
}

Errno ModuleFiles::remove_folder(const std::string& path) {
  const auto folder = local(path);
  if (!folder || *folder == root_) return kInvalid;
  return ::rmdir(folder->c_str()) == 0 ? kOk : errno_of(errno);
}

Errno ModuleFiles::remove_tree(const std::string& path) {
  const auto top = local(path);
  if (!top || *top == root_) return kInvalid;
  std::error_code error;
  // Looks at the entry itself and not at a link's target, so a dangling link is still found and
  // removed.
  if (!fs::exists(fs::symlink_status(*top, error))) return kNoEntry;
  fs::remove_all(*top, error);
  return error ? errno_of(error.value()) : kOk;
}

// Gives the lowest free number, so a closed handle is soon used again: with the first two taken
// and the first closed, the next open gets the first.
int32_t ModuleFiles::free_file_handle() const {
  int32_t handle = first_file_handle_;
  while (files_.contains(handle)) ++handle;
  return handle;
}

Errno ModuleFiles::stat(const std::string& path) {
  const auto entry = local(path);
  if (!entry) return kInvalid;
  std::error_code error;
  return fs::exists(*entry, error) ? kOk : kNoEntry;
}

Errno ModuleFiles::open_folder(const std::string& path, int32_t& handle) {
  handle = 0;
  const auto folder = local(path);
  if (!folder) return kInvalid;
  std::error_code error;
  // A root that nothing has created yet is no error: it gives kOk and handle 0, and no listing is
  // kept.
  if (!fs::exists(*folder, error)) return *folder == root_ ? kOk : kNoEntry;
  if (!fs::is_directory(*folder, error)) return kNotFolder;
  if (folders_.size() >= kMaxOpen) return kTooManyOpen;
  // The listing is taken whole at opening, so changes in the folder do not shift the sequence
  // numbers while a caller reads it. Sorting makes the order repeatable, as the host lists entries
  // in no fixed order.
  std::vector<FolderEntry> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(*folder, error)) {
    const bool is_folder = entry.is_directory(error);
    const uintmax_t size = is_folder ? 0 : entry.file_size(error);
    entries.push_back({entry.path().filename(), is_folder, static_cast<uint32_t>(size)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  handle = next_handle();
  folders_.emplace(handle, std::move(entries));
  return kOk;
}

Errno ModuleFiles::read_folder(int32_t handle, uint32_t sequence, FolderEntry& entry) {
  const auto folder = folders_.find(handle);
  if (folder == folders_.end()) return kBadHandle;
  const std::vector<FolderEntry>& entries = folder->second;
  // Sequence numbers start at 1. Zero, or a number past the last entry, gives an empty entry with
  // kOk, which is how a reader sees the end.
  entry = sequence >= 1 && sequence <= entries.size() ? entries[sequence - 1] : FolderEntry{};
  return kOk;
}

Errno ModuleFiles::close_folder(int32_t handle) {
  return folders_.erase(handle) ? kOk : kBadHandle;
}

void ModuleFiles::erase() {
  // Open descriptors would keep removed files alive, so they go first, and old handles then give
  // kBadHandle.
  files_.clear();
  folders_.clear();
  std::error_code error;
  fs::remove_all(root_, error);
  fs::create_directories(root_, error);
}

std::optional<std::string> ModuleFiles::load(const std::string& path) const {
  const auto file = local(path);
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ModuleFiles::store(const std::string& path, std::string_view content) {
  const auto file = local(path);
  if (!file) return false;
  std::error_code error;
  // Unlike open, this also creates missing parent folders.
  fs::create_directories(file->parent_path(), error);
  std::ofstream out(*file, std::ios::binary | std::ios::trunc);
  return static_cast<bool>(out.write(content.data(), static_cast<std::streamsize>(content.size())));
}

}  // namespace simulator::diag
