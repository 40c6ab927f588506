// Descriptors, names and listings, over the plain files of DIR/efs.
#define _FILE_OFFSET_BITS 64  // A 64-bit host's inode numbers must fit under qemu-arm too.

#include "platform/efs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel.h"
#include "platform/linux/board.h"
#include "platform/linux/file_modes.h"
#include "platform/linux/storage.h"

namespace platform::efs {

// A snapshot taken by opendir: names added or removed later do not show. `entry` is what readdir
// returns a pointer to, so each call overwrites the previous result.
struct Directory {
  std::vector<std::string> names;
  size_t next = 0;
  DirEntry entry = {};
};

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBlockSize = 2048;
constexpr uint64_t kCapacity = 64 * 1024 * 1024;
constexpr size_t kMaxOpen = 256;
constexpr int kFirstDescriptor = 3;
// The module's file system has no owners: every entry it reports may be read and written by all.
constexpr uint16_t kListedFolderPermissions = 0777;
constexpr uint16_t kListedFilePermissions = 0666;

// A negative `host` marks a free slot. `flags` keeps the caller's own flags, which later decide
// whether a write is allowed and where it lands.
struct OpenFile {
  int host = -1;
  int flags = 0;
};

std::array<OpenFile, kMaxOpen> open_files;
// A list, because callers hold pointers to its elements and these must survive other listings
// being opened and closed.
std::list<Directory> listings;
host::OperationCounter changes;

// Each kernel thread has its own error word; all code outside the kernel's threads shares a single
// one.
uintptr_t& error_word() {
  static uintptr_t outside_the_kernel = 0;
  Thread* thread = Thread::current();
  return thread ? thread->slot(ThreadSlot::kFileError) : outside_the_kernel;
}

// Returns -1 so that callers can record an error and return in one statement.
int fail(Error error) {
  set_last_error(error);
  return -1;
}

int fail_with(int host_error) {
  constexpr std::pair<int, Error> kErrors[] = {
      {EINVAL, Error::kInvalid},       {ENOMEM, Error::kNoMemory},
      {EPERM, Error::kNotPermitted},   {ENOENT, Error::kNoEntry},
      {EEXIST, Error::kExists},        {EBADF, Error::kBadDescriptor},
      {EACCES, Error::kDenied},        {EBUSY, Error::kBusy},
      {ENOTDIR, Error::kNotDirectory}, {EISDIR, Error::kIsDirectory},
      {EMFILE, Error::kTooManyOpen},   {ENOSPC, Error::kNoSpace},
      {ENOTEMPTY, Error::kNotEmpty},   {ENAMETOOLONG, Error::kNameTooLong},
  };
  for (const auto& [number, error] : kErrors) {
    if (number == host_error) return fail(error);
  }
  // Host errors without a counterpart in the table become kIo.
  return fail(Error::kIo);
}

int result_of(int host_result) { return host_result < 0 ? fail_with(errno) : 0; }

// ---- Paths

std::optional<fs::path> host_path(const char* path) {
  const std::string_view name = path ? path : "";
  if (name.empty() || name.size() > kMaxPath) {
    fail(!path ? Error::kInvalid : name.empty() ? Error::kNoEntry : Error::kNameTooLong);
    return std::nullopt;
  }
  // Normalising an absolute path drops every ".." that would leave the root.
  const fs::path inside = (fs::path("/") / name).lexically_normal().relative_path();
  // The root itself normalises to an empty path, which leaves "efs/" here, and "a/" leaves
  // "efs/a/". Neither has a file name, so the parent is taken, which only drops the final slash.
  fs::path full = host::efs_root() / inside;
  return full.has_filename() ? full : full.parent_path();
}

// For calls that would take the name away, which the root cannot lose.
std::optional<fs::path> removable_path(const char* path) {
  auto full = host_path(path);
  // An empty result also differs from the root and passes through, with the error that host_path
  // has set.
  if (full != host::efs_root()) return full;
  fail(Error::kBusy);
  return std::nullopt;
}

// ---- Room

class Room {
 public:
  // How many of `wanted` more bytes can be stored.
  uint64_t available(uint64_t wanted) {
    // The count starts at 0, so the first request for any bytes measures the tree. A request for 0
    // bytes never does, and is granted even on a full disk.
    if (known_free_ < wanted) measure();
    return std::min({wanted, known_free_, limit_.value_or(wanted)});
  }

  // Call it only with an amount that available() has just granted: the counters are unsigned and
  // would wrap below zero.
  void take(uint64_t bytes) {
    known_free_ -= bytes;
    if (limit_) *limit_ -= bytes;
  }

  void set_limit(std::optional<uint64_t> bytes) { limit_ = bytes; }

 private:
  // Adds up file lengths, not host blocks, so a hole in a file counts in full. Entries whose size
  // cannot be read add nothing.
  void measure() {
    uint64_t used = 0;
    std::error_code error;
    fs::recursive_directory_iterator entry(host::efs_root(), error);
    for (; entry != fs::recursive_directory_iterator(); entry.increment(error)) {
      const uintmax_t size = entry->file_size(error);
      if (!error) used += size;
    }
    // The minimum keeps a tree larger than the capacity from wrapping round to a huge free space.
    known_free_ = kCapacity - std::min(used, kCapacity);
  }

  // Removals are not tracked: the tree is measured again whenever this seems too little.
  uint64_t known_free_ = 0;
  // Set by `fault disk-full`. It only shrinks as bytes are taken; deleting files does not give any
  // of it back.
  std::optional<uint64_t> limit_;
};

Room room;

// Comes before each change that a power cut cannot tear.
bool may_change() {
  if (host::power_fails_now()) host::end_power_on(host::PowerEvent::kCut);
  if (!changes.fails_now()) return true;
  fail(Error::kIo);
  return false;
}

bool has_room(uint64_t bytes) {
  if (room.available(bytes) == bytes) return true;
  fail(Error::kNoSpace);
  return false;
}

// A new name is charged nothing, but needs at least one free byte, so creating fails on a full
// disk.
bool may_add_name() { return has_room(1) && may_change(); }

// ---- Open files

OpenFile* find_file(int descriptor) {
  // Descriptor 3 is slot 0. Smaller and negative descriptors wrap to huge indexes and fail the
  // same range test.
  const size_t index = static_cast<size_t>(descriptor) - kFirstDescriptor;
  if (index < kMaxOpen && open_files[index].host >= 0) return &open_files[index];
  fail(Error::kBadDescriptor);
  return nullptr;
}

int host_flags(int flags) {
  constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
  constexpr std::pair<int, int> kOptions[] = {
      {kCreate, O_CREAT}, {kExclusive, O_EXCL}, {kTruncate, O_TRUNC}, {kAppend, O_APPEND}};
  // open() has already refused access modes beyond kReadWrite, which would index past this table.
  int result = kAccess[flags & kAccessMask] | O_CLOEXEC;
  for (const auto& [option, host_option] : kOptions) {
    if (flags & option) result |= host_option;
  }
  return result;
}

bool may_open(const fs::path& file, int flags) {
  struct stat status;
  // A missing file without kCreate is let through, so that the host's open reports the error. Only
  // creating or truncating counts as a change.
  if (::stat(file.c_str(), &status) != 0) return !(flags & kCreate) || may_add_name();
  if (S_ISDIR(status.st_mode)) {
    fail(Error::kIsDirectory);
    return false;
  }
  return !(flags & kTruncate) || may_change();
}

// The bytes between the position of the next write and the file's end; negative beyond the end.
int64_t bytes_ahead(const OpenFile& file) {
  struct stat status;
  // Appending ignores the position, so nothing lies ahead. A file of 100 bytes gives 60 at
  // position 40 and -30 at position 130.
  if ((file.flags & kAppend) || ::fstat(file.host, &status) != 0) return 0;
  return status.st_size - ::lseek(file.host, 0, SEEK_CUR);
}

// Reserves room for as much of a write as fits, and says how much that is.
size_t reserve_for_write(const OpenFile& file, size_t size) {
  const int64_t ahead = bytes_ahead(file);
  // Only growth needs room. Writing 30 bytes at position 90 of a 100-byte file grows it by 20;
  // with 5 bytes free, 15 are allowed. Beyond the end, the gap is part of the growth.
  const int64_t growth = static_cast<int64_t>(size) - ahead;
  if (growth <= 0) return size;
  const auto granted = static_cast<int64_t>(room.available(static_cast<uint64_t>(growth)));
  // The free room does not even fill the gap before the position, so nothing is written and
  // nothing is taken.
  if (ahead + granted <= 0) return 0;
  room.take(static_cast<uint64_t>(granted));
  return static_cast<size_t>(ahead + granted);
}

Stat to_stat(const struct stat& status) {
  const bool directory = S_ISDIR(status.st_mode);
  // The count is reported in eight bits; capping it at 255 keeps 256 links from reading as 0.
  constexpr nlink_t kMostLinks = UINT8_MAX;
  uint16_t kind = directory ? Stat::kDirectory | kListedFolderPermissions
                            : Stat::kRegular | kListedFilePermissions;
  // Reached only through lstat, as stat and fstat describe what a link leads to.
  if (S_ISLNK(status.st_mode)) kind = Stat::kLink | kListedFilePermissions;
  return {
      .inode = static_cast<uint32_t>(status.st_ino),
      .mode = kind,
      .links = static_cast<uint8_t>(directory ? 1 : std::min(status.st_nlink, kMostLinks)),
      .size = directory ? 0 : static_cast<uint32_t>(status.st_size),
      .accessed = static_cast<uint32_t>(status.st_atime),
      .modified = static_cast<uint32_t>(status.st_mtime),
      .changed = static_cast<uint32_t>(status.st_ctime),
  };
}

// Compares addresses without reading through the pointer, so null or an unknown pointer ends in
// kBadDescriptor.
bool is_listing(const Directory* directory) {
  for (const Directory& listing : listings) {
    if (&listing == directory) return true;
  }
  fail(Error::kBadDescriptor);
  return false;
}

// ---- Control

std::optional<host::Reply> fill_disk(host::Arguments& arguments) {
  // Looks at the word through a copy, so that number() below can still read it. Without a word the
  // limit is 0 and the disk is full at once.
  if (host::Arguments(arguments).word() == "off") {
    room.set_limit(std::nullopt);
    return host::Reply{};
  }
  const auto bytes = arguments.empty() ? 0U : arguments.number();
  if (!bytes) return std::nullopt;
  room.set_limit(*bytes);
  return host::Reply{};
}

std::optional<host::Reply> count_files(host::Arguments&) {
  // Open listings count together with open files, so a forgotten closedir shows up too.
  size_t open = listings.size();
  for (const OpenFile& file : open_files) open += file.host >= 0;
  return host::Reply{
      true, "changes=" + std::to_string(changes.count()) + " open=" + std::to_string(open)};
}

const host::ControlCommand kCommands[] = {
    {"fault disk-full", "[BYTES|off]", fill_disk},
    {"fault file", "N [COUNT]", [](host::Arguments& arguments) { return changes.arm(arguments); }},
    {"count files", "", count_files},
};

}  // namespace

Error last_error() { return static_cast<Error>(error_word()); }

void set_last_error(Error error) { error_word() = static_cast<uintptr_t>(error); }

int open(const char* path, int flags) {
  if ((flags & kAccessMask) > kReadWrite) return fail(Error::kInvalid);
  const auto slot = std::find_if(open_files.begin(), open_files.end(),
                                 [](const OpenFile& file) { return file.host < 0; });
  if (slot == open_files.end()) return fail(Error::kTooManyOpen);
  const auto file = host_path(path);
  if (!file || !may_open(*file, flags)) return -1;
  *slot = {::open(file->c_str(), host_flags(flags), host::kFileMode), flags};
  // A failed open has stored a negative `host`, so the slot is still free.
  if (slot->host < 0) return fail_with(errno);
  return kFirstDescriptor + static_cast<int>(slot - open_files.begin());
}

int close(int descriptor) {
  OpenFile* file = find_file(descriptor);
  // The slot is freed before the result is known, so the descriptor is gone even if the host
  // reports an error.
  return file ? result_of(::close(std::exchange(file->host, -1))) : -1;
}

int32_t read(int descriptor, void* buffer, size_t size) {
  const OpenFile* file = find_file(descriptor);
  if (!file) return -1;
  // The size limit keeps every possible count within the signed result.
  if (size > INT32_MAX || (!buffer && size != 0)) return fail(Error::kInvalid);
  const ssize_t count = ::read(file->host, buffer, size);
  return count < 0 ? fail_with(errno) : static_cast<int32_t>(count);
}

int32_t write(int descriptor, const void* data, size_t size) {
  const OpenFile* file = find_file(descriptor);
  if (!file) return -1;
  if ((file->flags & kAccessMask) == kReadOnly) return fail(Error::kBadDescriptor);
  if (size == 0) return 0;
  if (size > INT32_MAX || !data) return fail(Error::kInvalid);
  // Comes before the reservation, so that an injected failure takes no room. An empty write has
  // returned by now and does not count as a change.
  if (changes.fails_now()) return fail(Error::kIo);
  if (const size_t fitting = reserve_for_write(*file, size); fitting < size) {
    // A write that fits in part still succeeds with the smaller count, but leaves kNoSpace as the
    // last error.
    set_last_error(Error::kNoSpace);
    if (fitting == 0) return -1;
    size = fitting;
  }

  // Asked here and not through may_change, because a write can be torn. Half the size, rounded
  // down to whole kAtomicWrite units, reaches the file; below two units nothing does.
  const bool torn = host::power_fails_now();
  const ssize_t count =
      ::write(file->host, data, torn ? size / 2 / kAtomicWrite * kAtomicWrite : size);
  if (torn) host::end_power_on(host::PowerEvent::kCut);
  return count < 0 ? fail_with(errno) : static_cast<int32_t>(count);
}

int32_t lseek(int descriptor, int32_t offset, int whence) {
  const OpenFile* file = find_file(descriptor);
  Stat status;
  if (!file || fstat(descriptor, &status) != 0) return -1;
  if (whence < kFromStart || whence > kFromEnd) return fail(Error::kInvalid);
  // Indexed by `whence`, so the order must follow the constants from kFromStart to kFromEnd.
  const int64_t origins[] = {0, ::lseek(file->host, 0, SEEK_CUR), status.size};
  const int64_t target = origins[whence] + offset;
  // The sum is made in 64 bits, so it cannot overflow before this test. A position past the end is
  // allowed, and the next write pays for the gap.
  if (target < 0 || target > INT32_MAX) return fail(Error::kInvalid);
  return ::lseek(file->host, target, SEEK_SET) < 0 ? fail_with(errno)
                                                   : static_cast<int32_t>(target);
}

int fstat(int descriptor, Stat* status) {
  const OpenFile* file = find_file(descriptor);
  struct stat host_status;
  if (!file || result_of(::fstat(file->host, &host_status)) != 0) return -1;
  *status = to_stat(host_status);
  return 0;
}

int stat(const char* path, Stat* status) {
  const auto file = host_path(path);
  struct stat host_status;
  if (!file || result_of(::stat(file->c_str(), &host_status)) != 0) return -1;
  *status = to_stat(host_status);
  return 0;
}

int lstat(const char* path, Stat* status) {
  const auto file = host_path(path);
  struct stat host_status;
  if (!file || result_of(::lstat(file->c_str(), &host_status)) != 0) return -1;
  *status = to_stat(host_status);
  return 0;
}

int statvfs(const char* path, Capacity* capacity) {
  Stat status;
  if (stat(path, &status) != 0) return -1;
  // No count can satisfy this request, which forces a fresh measurement. A limit set by `fault
  // disk-full` lowers the answer too.
  const uint64_t free_bytes = room.available(UINT64_MAX);
  *capacity = {kBlockSize, kCapacity / kBlockSize, static_cast<uint32_t>(free_bytes / kBlockSize)};
  return 0;
}

int unlink(const char* path) {
  Stat status;
  if (stat(path, &status) != 0) return -1;
  // This also protects the root, which is a directory, so removable_path is not needed.
  if (status.is_directory()) return fail(Error::kIsDirectory);
  return may_change() ? result_of(::unlink(host_path(path)->c_str())) : -1;
}

int rename(const char* from, const char* to) {
  const auto source = removable_path(from);
  const auto target = removable_path(to);
  // Room held by a replaced target is not credited here; the next measurement finds it.
  if (!source || !target || !may_change()) return -1;
  return result_of(::rename(source->c_str(), target->c_str()));
}

int truncate(const char* path, int32_t size) {
  Stat status;
  if (size < 0) return fail(Error::kInvalid);
  if (stat(path, &status) != 0) return -1;
  // Growing from 100 to 300 bytes takes 200. Shrinking gives 0, which has_room grants even on a
  // full disk.
  const auto growth = static_cast<uint64_t>(std::max<int64_t>(int64_t{size} - status.size, 0));
  if (!has_room(growth) || !may_change()) return -1;
  room.take(growth);
  return result_of(::truncate(host_path(path)->c_str(), size));
}

int mkdir(const char* path) {
  const auto directory = host_path(path);
  if (!directory) return -1;
  // Tested before may_add_name, so an existing name gives kExists even on a full disk and uses up
  // no change.
  if (::access(directory->c_str(), F_OK) == 0) return fail(Error::kExists);
  return may_add_name() ? result_of(::mkdir(directory->c_str(), host::kFolderMode)) : -1;
}

int rmdir(const char* path) {
  const auto directory = removable_path(path);
  return directory && may_change() ? result_of(::rmdir(directory->c_str())) : -1;
}

Directory* opendir(const char* path) {
  const auto directory = host_path(path);
  if (!directory) return nullptr;
  std::error_code error;
  std::vector<std::string> names;
  fs::directory_iterator entry(*directory, error);
  for (; entry != fs::directory_iterator(); entry.increment(error)) {
    names.push_back(entry->path().filename());
  }
  // A failure to open the folder or to step through it ends the loop and is reported here; a
  // partial listing is never handed out.
  if (error || listings.size() == kMaxOpen) {
    fail_with(error ? error.value() : EMFILE);
    return nullptr;
  }
  // The host lists entries in no particular order and leaves out "." and "..", so the names are
  // sorted and those two put in front.
  std::sort(names.begin(), names.end());
  names.insert(names.begin(), {".", ".."});
  return &listings.emplace_back(Directory{std::move(names)});
}

DirEntry* readdir(Directory* directory) {
  // The end of a listing also returns null but sets no error, so callers who need to tell the two
  // apart must clear the last error first.
  if (!is_listing(directory) || directory->next == directory->names.size()) return nullptr;
  // copy() adds no terminating zero. Clearing the entry supplies it and wipes what a longer name
  // left behind.
  directory->entry = {};
  directory->names[directory->next++].copy(directory->entry.name, kMaxPath);
  return &directory->entry;
}

int closedir(Directory* directory) {
  if (!is_listing(directory)) return -1;
  // Frees the entry that readdir returned along with the listing.
  listings.remove_if([directory](const Directory& listing) { return &listing == directory; });
  return 0;
}

// ---- Item files

int put_item(const char* path, std::span<const uint8_t> data) {
  const auto item = removable_path(path);
  // The whole replacement is one change. The full new size must be free even when an old item is
  // about to go, since both exist until the rename.
  if (!item || !has_room(data.size()) || !may_change()) return -1;
  room.take(data.size());
  std::error_code ignored;  // The rename fails in its turn.
  fs::create_directories(item->parent_path(), ignored);
  // Written outside the file system, where no listing shows it.
  const fs::path draft = host::folder() / "efs.item";
  const int file = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, host::kFileMode);
  if (file < 0) return fail_with(errno);
  const bool whole = ::write(file, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ::close(file);
  // Renaming puts the new item in place in one step, so a reader finds either the old contents or
  // the new. After a short write the old item stays, and the next call overwrites the draft.
  return whole ? result_of(::rename(draft.c_str(), item->c_str())) : fail(Error::kIo);
}

int32_t get_item(const char* path, std::span<uint8_t> out) {
  Stat status;
  if (stat(path, &status) != 0) return -1;
  // An item larger than the buffer is refused, never cut short.
  if (status.size > out.size()) return fail(Error::kInvalid);
  // Takes a descriptor slot for the duration, so this fails with kTooManyOpen when all are in use.
  const int item = open(path, kReadOnly);
  if (item < 0) return -1;
  const int32_t size = read(item, out.data(), status.size);
  close(item);
  return size;
}

}  // namespace platform::efs

namespace platform::host {

std::filesystem::path efs_root() {
  std::filesystem::path root = folder() / "efs";
  ::mkdir(root.c_str(), kFolderMode);  // A new module's file system is formatted at its first use.
  return root;
}

}  // namespace platform::host
