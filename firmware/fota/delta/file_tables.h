// The lists of a file-system section: what to delete, create, copy, update and link.
#pragma once

#include "fota/delta/stream.h"

namespace fota::delta {

struct FileVersion {
  uint32_t size = 0;
  uint32_t signature = 0;
};

struct FileEntry {
  static constexpr uint8_t kSamePath = 0x1;
  static constexpr uint8_t kOptional = 0x2;
  static constexpr uint8_t kCompressed = 0x4;

  const char* path = nullptr;
  const char* source_path = nullptr;  // of a link, what it refers to
  const char* attributes = nullptr;
  Extent data;
  FileVersion source;
  FileVersion target;
  uint8_t flags = 0;
  bool skipped = false;

  bool is_optional() const { return flags & kOptional; }
};

struct FileTables {
  // Refuses names that would lead out of the partition's folder.
  Status read(Engine& engine, uint64_t section_offset, const FileSystemHeader& header);

  // The lists lie in `all` in this order, which is also that of their names in the delta.
  std::span<FileEntry> all;
  std::span<FileEntry> updates;
  std::span<FileEntry> copies;
  std::span<FileEntry> inserts;
  std::span<FileEntry> deleted_links;
  std::span<FileEntry> links;
  std::span<FileEntry> deletes;
  std::span<FileEntry> deleted_folders;
  std::span<FileEntry> folders;

  std::span<FileEntry> with_source() const { return all.first(updates.size() + copies.size()); }
  std::span<FileEntry> files() const { return all.first(with_source().size() + inserts.size()); }
};

// Whether `name` is `other` or, with `or_below`, lies below it. Case does not count, nor does the
// kind or number of separators.
bool same_name(std::string_view name, std::string_view other, bool or_below = false);

}  // namespace fota::delta
