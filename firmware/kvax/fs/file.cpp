#include "kvax/fs/file.h"

#include "platform/efs.h"

namespace kvax::fs {
namespace {

constexpr uint16_t kDefaultMode = 0666;
constexpr std::string_view kDraftSuffix = ".new";

std::optional<KVAX_FS_STAT> status_of(const char* path) {
  KVAX_FS_STAT status;
  if (kvax_fs_stat(path, &status) != 0) return std::nullopt;
  return status;
}

}  // namespace

File::File(const char* path, int32_t flags)
    : descriptor_(kvax_fs_open(path, flags, kDefaultMode)) {}

bool File::close() { return descriptor_ >= 0 && kvax_fs_close(release()) == 0; }

std::optional<util::MutableBytes> File::read(util::MutableBytes buffer) {
  const int32_t count = kvax_fs_read(descriptor_, buffer.data(), buffer.size());
  if (count < 0) return std::nullopt;
  return buffer.first(static_cast<size_t>(count));
}

bool File::read_exactly(util::MutableBytes buffer) {
  const auto filled = read(buffer);
  return filled && filled->size() == buffer.size();
}

bool File::write(util::Bytes data) {
  const int32_t count = kvax_fs_write(descriptor_, data.data(), data.size());
  return count >= 0 && static_cast<size_t>(count) == data.size();
}

bool File::seek(int32_t offset, int32_t whence) {
  return kvax_fs_lseek(descriptor_, offset, whence) >= 0;
}

std::optional<uint32_t> File::size() const {
  KVAX_FS_STAT status;
  if (kvax_fs_fstat(descriptor_, &status) != 0) return std::nullopt;
  return status.size;
}

Directory::~Directory() {
  if (listing_) kvax_fs_closedir(listing_);
}

const char* Directory::next() {
  if (!listing_) return nullptr;
  while (const KVAX_FS_DIRENT* entry = kvax_fs_readdir(listing_)) {
    const std::string_view name = entry->name;
    if (name != "." && name != "..") return entry->name;
  }
  return nullptr;
}

Replacement::Replacement(const char* path) {
  if (draft_path_.append(path) && draft_path_.append(kDraftSuffix)) {
    draft_ = File(draft_path_.c_str(), kOverwrite);
  }
  if (!draft_) draft_path_.clear();
}

Replacement::~Replacement() {
  draft_.close();
  if (!draft_path_.empty()) kvax_fs_remove(draft_path_.c_str());
}

bool Replacement::write(util::Bytes data) {
  if (draft_ && !draft_.write(data)) draft_.close();
  return static_cast<bool>(draft_);
}

bool Replacement::commit() {
  if (!draft_.close()) return false;
  Path path = draft_path_;
  path.truncate(path.size() - kDraftSuffix.size());
  if (kvax_fs_rename(draft_path_.c_str(), path.c_str()) != 0) return false;
  draft_path_.clear();
  return true;
}

std::optional<Path> normal_path(std::string_view path) {
  Path normal;
  while (!path.empty()) {
    const size_t end = std::min(path.find('/'), path.size());
    const std::string_view name = path.substr(0, end);
    path.remove_prefix(std::min(end + 1, path.size()));
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      const size_t parent = normal.view().rfind('/');
      normal.truncate(parent == std::string_view::npos ? 0 : parent);
      continue;
    }
    if ((!normal.empty() && !normal.append('/')) || !normal.append(name)) return std::nullopt;
  }
  return normal;
}

bool has_alias(const Path& normal) {
  namespace efs = platform::efs;
  Path prefix;
  efs::Stat status{};
  for (std::string_view rest = normal.view(); !rest.empty();) {
    const size_t end = std::min(rest.find('/'), rest.size());
    if ((!prefix.empty() && !prefix.append('/')) || !prefix.append(rest.substr(0, end))) {
      return true;
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // Names past the first that does not exist cannot be links either.
    if (efs::lstat(prefix.c_str(), &status) != 0) return false;
    if (status.is_link()) return true;
  }
  return status.is_regular() && status.links > 1;
}

bool exists(const char* path) { return status_of(path).has_value(); }

bool is_directory(const char* path) {
  const auto status = status_of(path);
  return status && (status->mode & KVAX_S_IFDIR) != 0;
}

std::optional<uint32_t> file_size(const char* path) {
  const auto status = status_of(path);
  if (!status || (status->mode & KVAX_S_IFDIR) != 0) return std::nullopt;
  return status->size;
}

bool make_directories(std::string_view path) {
  Path made;
  while (!path.empty()) {
    if (!made.append(util::take_until(path, '/')) || !made.append('/')) return false;
    // A failure may only mean that it is there; what counts is the outcome.
    kvax_fs_mkdir(made.c_str(), kDefaultMode);
  }
  return is_directory(made.c_str());
}

std::optional<util::MutableBytes> read_file(const char* path, util::MutableBytes buffer) {
  File file(path);
  const auto size = file ? file.size() : std::nullopt;
  if (!size || *size > buffer.size()) return std::nullopt;
  return file.read(buffer.first(*size));
}

std::optional<Buffer> read_file(const char* path, size_t max_size) {
  File file(path);
  const auto size = file ? file.size() : std::nullopt;
  Buffer content;
  if (!size || *size > max_size || !content.allocate(size_t{*size} + 1)) return std::nullopt;
  content.truncate(*size);
  if (!file.read_exactly(content)) return std::nullopt;
  return content;
}

bool write_file(const char* path, util::Bytes content) {
  Replacement replacement(path);
  return replacement.write(content) && replacement.commit();
}

}  // namespace kvax::fs
