// Brings single files to their new version. Every call may be repeated after a power cut.
#pragma once

#include "fota/delta/file_delta.h"
#include "fota/delta/files.h"

namespace fota::delta {

// Where a file-system section works. The first two are empty when the delta's names are paths.
struct Folders {
  const char* source;
  const char* target;
  const char* temp;
};

class FileUpdater {
 public:
  FileUpdater(Engine& engine, const Folders& folders, const FileSystemHeader& header)
      : engine_(engine), folders_(folders), header_(header) {}

  Path source_of(const FileEntry& entry) const { return {folders_.source, entry.source_path}; }
  Path target_of(const FileEntry& entry) const { return {folders_.target, entry.path}; }

  // What was found of a file; nothing if it is missing.
  struct Finding {
    std::optional<uint64_t> size;
    uint32_t signature = 0;  // only if the size is the expected one

    bool is(FileVersion version) const {
      return size == version.size && signature == version.signature;
    }
  };
  Status examine(const Path& path, FileVersion expected, Finding& found) const;

  // Reads through the entry's delta and changes nothing.
  Status check_delta(const FileEntry& entry) const;
  Status copy(const FileEntry& entry) const;
  Status update(const FileEntry& entry) const;
  Status install(const FileEntry& entry) const;

 private:
  Status update_intact(const FileEntry& entry) const;
  Status build_beside(const FileEntry& entry) const;
  Status put_in_place(const FileEntry& entry, const Path& built) const;
  Status update_in_place(const FileEntry& entry, bool resume) const;
  Status require_target(const Path& path, const FileEntry& entry) const;
  Status free_space_for(const FileEntry& entry, uint64_t& space) const;
  Status out_of_space(const FileEntry& entry, const char* verb, uint64_t space) const;
  Path work_file(const FileEntry& entry) const;

  Engine& engine_;
  const Folders& folders_;
  const FileSystemHeader& header_;
  Files files_{engine_};
};

}  // namespace fota::delta
