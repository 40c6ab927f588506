// The two file systems that the diagnostic port reaches, each a folder of plain files: the
// application processor's (DIR/efs) and the modem's (DIR/modem/efs). Handles outlive the host
// closing and reopening its port, and a folder is listed as it was when it was opened.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/unique_fd.h"

namespace simulator::diag {

// errno values as the module's file system gives them.
enum Errno : int32_t {
  kOk = 0,
  kNoEntry = 2,
  kBadHandle = 9,
  kExists = 17,
  kNotFolder = 20,
  kIsFolder = 21,
  kInvalid = 22,
  kTooManyOpen = 24,
  kNameTooLong = 36,
  kNotEmpty = 39,
};

struct FolderEntry {
  std::string name;
  bool folder;
  uint32_t size;
};

class ModuleFiles {
 public:
  // A file gets the lowest free handle from `first_file_handle`; folders count on from 1.
  explicit ModuleFiles(std::filesystem::path root, int32_t first_file_handle = 1)
      : root_(std::move(root)), first_file_handle_(first_file_handle) {}

  // Paths are absolute in the module; one that leaves the root through ".." is no path at all.
  std::optional<std::filesystem::path> local(const std::string& path) const;

  Errno open(const std::string& path, uint32_t flags, int32_t& handle);
  Errno close(int32_t handle);
  Errno read(int32_t handle, uint32_t offset, uint32_t size, std::string& data);
  Errno write(int32_t handle, uint32_t offset, std::string_view data);
  Errno unlink(const std::string& path);
  Errno make_folder(const std::string& path);
  Errno remove_folder(const std::string& path);
  // The entry and all below it; never the root.
  Errno remove_tree(const std::string& path);
  Errno stat(const std::string& path);
  Errno open_folder(const std::string& path, int32_t& handle);
  // The entry `sequence` (from 1); an empty name past the last.
  Errno read_folder(int32_t handle, uint32_t sequence, FolderEntry& entry);
  Errno close_folder(int32_t handle);

  // Empties the file system, as erasing its partition does.
  void erase();
  // Whole files, for the module's own backups.
  std::optional<std::string> load(const std::string& path) const;
  bool store(const std::string& path, std::string_view content);

 private:
  static constexpr size_t kMaxOpen = 16;

  int32_t next_handle() { return ++last_handle_; }
  int32_t free_file_handle() const;

  std::filesystem::path root_;
  int32_t first_file_handle_;
  std::map<int32_t, platform::host::UniqueFd> files_;
  std::map<int32_t, std::vector<FolderEntry>> folders_;
  int32_t last_handle_ = 0;
};

}  // namespace simulator::diag
