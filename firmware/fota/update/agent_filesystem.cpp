// Agent 4 creates directories and files in the module's file system. Every length and path of
// an entry comes from the package, so each is checked before it is used: the entry lies inside
// the phase's data, the texts end where their lengths say, and no path leaves the file system.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "fota/flash/kvax_fota_base.h"
#include "fota/update/agents.h"
#include "fota/update/state_record.h"
#include "fota/update/update_trace.h"
#include "kvax/fs.h"
#include "kvax/os/heap.h"

namespace {

using fota::update::ImageHeader;

constexpr uint32_t kCountSize = 4;
constexpr uint32_t kEntryHeaderSize = 86;
constexpr uint32_t kOperationOffset = 64;
constexpr uint32_t kSizesOffset = 74;
constexpr uint16_t kWriteFile = 1;
constexpr uint16_t kDirectoryMode = 0660;
constexpr uint16_t kFileMode = 0777;
constexpr uint32_t kCopySize = 8192;

struct Entry {
  uint64_t offset;  // of its header within the phase's data
  uint16_t operation;
  uint32_t file_size;       // F
  uint32_t directory_size;  // D, with its NUL
  uint32_t name_size;       // M, with its NUL
  uint64_t end() const {
    return offset + kEntryHeaderSize + uint64_t{directory_size} + name_size + file_size;
  }
};

enum EntryStep : int {
  kNoDirectory = -1,
  kNoPathMemory = -2,
  kPathUnreadable = -3,
  kMkdirFailed = -4,
  kNameUnreadable = -5,
  kNoCopyMemory = -6,
  kRemoveFailed = -7,
  kCreateFailed = -8,
  kContentUnreadable = -9,
  kShortWrite = -10,
};

enum AgentStep : int {
  kCountUnreadable = -1,
  kProgressUnreadable = -2,
  kEntryUnreadable = -3,
  kEntryFailed = -4,
  kProgressNotStored = -5,
};

bool read_data(const ImageHeader& image, uint64_t offset, void* out, uint32_t size) {
  if (offset + size > image.data_size) return false;
  return kvax_fota_base_partition_data_read(
      KVAX_FOTA_PARTITION_PACKAGE, static_cast<uint32_t>(image.data_offset + offset), out, size);
}

bool is_safe_component(std::string_view part) {
  return !part.empty() && part != "." && part != "..";
}

// "/"-ended, NUL-terminated where its length says, and made of plain names only.
bool is_safe_directory(std::string_view path) {
  if (path.size() < 2 || path.back() != '\0') return false;
  path.remove_suffix(1);
  if (path.find('\0') != std::string_view::npos || path.back() != '/') return false;
  if (path.front() == '/') path.remove_prefix(1);
  for (size_t slash; !path.empty(); path.remove_prefix(slash + 1)) {
    slash = path.find('/');
    if (!is_safe_component(path.substr(0, slash))) return false;
  }
  return true;
}

bool is_safe_name(std::string_view name) {
  if (name.size() < 2 || name.back() != '\0') return false;
  name.remove_suffix(1);
  return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos &&
         is_safe_component(name);
}

bool exists(const char* path) {
  KVAX_FS_STAT status{};
  return kvax_fs_stat(path, &status) == 0;
}

// Every "/"-ended prefix of the path, the leading "/" aside.
int make_directories(char* path) {
  for (char* slash = path + 1; (slash = std::strchr(slash, '/')) != nullptr; ++slash) {
    const char kept = slash[1];
    slash[1] = '\0';
    if (!exists(path)) {
      kvax_fota_printf(kFotaTraceProgress, 0, "MkDir ( %s )\r\n", path);
      if (kvax_fs_mkdir(path, kDirectoryMode) != 0) {
        kvax_fota_printf(kFotaTraceProgress, 0, "MkDir fail\r\n");
        return kMkdirFailed;
      }
      kvax_fota_printf(kFotaTraceProgress, 0, "MkDir ok\r\n");
    }
    slash[1] = kept;
  }
  return 0;
}

int copy_content(const ImageHeader& image, const Entry& entry, int32_t file) {
  kvax::Buffer piece;
  if (!piece.allocate(std::min(kCopySize, std::max<uint32_t>(entry.file_size, 1)))) {
    return kNoCopyMemory;
  }
  uint64_t from = entry.offset + kEntryHeaderSize + entry.directory_size + entry.name_size;
  for (uint32_t left = entry.file_size; left > 0;) {
    const auto size = static_cast<uint32_t>(std::min<size_t>(left, piece.size()));
    kvax_fota_printf(kFotaTraceBlocks, 0, "Wr Data File Size:0x%08X", size);
    if (!read_data(image, from, piece.data(), size)) {
      kvax_fota_printf(kFotaTraceProgress, 0, "File read delta ERROR");
      return kContentUnreadable;
    }
    if (kvax_fs_write(file, piece.data(), size) != static_cast<int32_t>(size)) {
      kvax_fota_printf(kFotaTraceProgress, 0, "File write filesystem ERROR");
      return kShortWrite;
    }
    from += size;
    left -= size;
  }
  return 0;
}

int write_file(const ImageHeader& image, const Entry& entry, const char* path) {
  if (exists(path)) {
    kvax_fota_printf(kFotaTraceProgress, 0, "File already exists\r\n");
    if (kvax_fs_unlink(path) != 0) return kRemoveFailed;
    kvax_fota_printf(kFotaTraceProgress, 0, "File deleted\r\n");
  }
  const int32_t file = kvax_fs_open(path, KVAX_O_WRONLY | KVAX_O_CREAT, kFileMode);
  if (file < 0) {
    kvax_fota_printf(kFotaTraceProgress, 0, "File created ERROR");
    return kCreateFailed;
  }
  kvax_fota_printf(kFotaTraceProgress, 0, "File created %s", path);
  kvax_fota_printf(kFotaTraceProgress, 0, "File Size:0x%08X", entry.file_size);
  kvax_fota_printf(kFotaTraceProgress, 0, "Updating...\r\n");
  const int step = copy_content(image, entry, file);
  kvax_fs_close(file);
  if (step == 0) kvax_fota_printf(kFotaTraceProgress, 0, "Updated...");
  return step;
}

int apply_entry(const ImageHeader& image, const Entry& entry) {
  if (entry.directory_size == 0) return kNoDirectory;
  const bool writes = entry.operation == kWriteFile;
  const uint64_t path_size = uint64_t{entry.directory_size} + (writes ? entry.name_size : 0);
  if (path_size > KVAX_FS_PATH_MAX) return kNoDirectory;
  kvax::Buffer path;
  if (!path.allocate(path_size)) return kNoPathMemory;
  const uint64_t texts = entry.offset + kEntryHeaderSize;
  if (!read_data(image, texts, path.data(), static_cast<uint32_t>(path_size))) {
    return writes ? kNameUnreadable : kPathUnreadable;
  }
  const auto text = util::as_text(path.span());
  if (!is_safe_directory(text.substr(0, entry.directory_size)) ||
      (writes && !is_safe_name(text.substr(entry.directory_size)))) {
    return kPathUnreadable;
  }
  auto* full = reinterpret_cast<char*>(path.data());
  if (const int step = make_directories(full); step != 0) return step;
  if (!writes) return 0;
  // The name follows the directory's NUL, which becomes the join.
  std::copy(path.begin() + entry.directory_size, path.end(),
            path.begin() + entry.directory_size - 1);
  return write_file(image, entry, full);
}

std::optional<Entry> read_entry(const ImageHeader& image, uint64_t offset) {
  std::array<uint8_t, kEntryHeaderSize> bytes;
  if (!read_data(image, offset, bytes.data(), kEntryHeaderSize)) return std::nullopt;
  util::ByteReader operation(util::Bytes(bytes).subspan(kOperationOffset));
  util::ByteReader sizes(util::Bytes(bytes).subspan(kSizesOffset));
  Entry entry{offset, *operation.le16(), *sizes.le32(), *sizes.le32(), *sizes.le32()};
  if (entry.end() > image.data_size) return std::nullopt;
  return entry;
}

}  // namespace

int fota_agent_filesystem(ImageHeader& image) {
  kvax_fota_printf(kFotaTraceStart, 0, "Starting agent filesystem\r\n");
  std::array<uint8_t, kCountSize> count_bytes;
  if (!read_data(image, 0, count_bytes.data(), kCountSize)) return kCountUnreadable;
  const uint32_t count = *util::ByteReader(count_bytes).le32();
  if (count > UINT16_MAX) return kCountUnreadable;  // Beyond what the progress can count.
  uint16_t progress = 0;
  if (!kvax_fota_fs_progress_get(&progress)) return kProgressUnreadable;
  kvax_fota_printf(kFotaTraceProgress, 0, "Total Package %d\r\n", static_cast<int>(count));
  uint64_t offset = kCountSize;
  for (uint32_t index = 0; index < count; ++index) {
    kvax_fota_printf(kFotaTraceProgress, 0, "Package index: %d\r\n", static_cast<int>(index + 1));
    const auto entry = read_entry(image, offset);
    if (!entry) return kEntryUnreadable;
    if (index >= progress) {
      if (apply_entry(image, *entry) != 0) return kEntryFailed;
      if (!kvax_fota_fs_progress_set(static_cast<uint16_t>(index + 1))) return kProgressNotStored;
    }
    offset = entry->end();
  }
  kvax_fota_printf(kFotaTraceStart, 0, "Done\r\n");
  return 0;
}
