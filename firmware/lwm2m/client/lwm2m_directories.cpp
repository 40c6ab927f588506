#include "kvax/fs/file.h"
#include "lwm2m/client/core.h"

namespace lwm2m {
namespace {

namespace fs = kvax::fs;
using enum WorkingDirectory;

// Named as their files are reached: the working path, the directory, the file.
constexpr std::string_view kDirectoryNames[] = {"DEF/", "BST/", "CUR/"};
constexpr std::string_view kUnfinishedMark = "unfinished";
constexpr std::string_view kDraftSuffix = ".new";
// Far above any file that the client writes; a larger one is damaged.
constexpr size_t kMaxFileSize = 64 * 1024;

FilePath path_in(FilePath directory, std::string_view name) {
  if (!directory.view().ends_with('/')) directory.append('/');
  directory.append(name);
  return directory;
}

bool exists(const Lwm2mCoreContext& core, WorkingDirectory directory) {
  return fs::is_directory(directory_path(core, directory).c_str());
}

FilePath unfinished_mark(const Lwm2mCoreContext& core) {
  return path_in(directory_path(core, kBootstrap), kUnfinishedMark);
}

// The carrier's bootstrap server replaces the first account and the first server.
bool is_left_behind(const Settings& settings, WorkingDirectory target, std::string_view name) {
  if (name == kUnfinishedMark || name.ends_with(kDraftSuffix)) return true;
  return target == kBootstrap && settings.profile == Profile::kVzw &&
         settings.agent_id == AgentId::kVzw && (name == "0_0" || name == "1_0");
}

bool copy_file(const FilePath& from, const FilePath& to) {
  Value content;
  if (!read_whole_file(from, content)) {
    CORE_ERROR("open Src fail");
    return false;
  }
  CORE_DEBUG("...copying %zu bytes", content.size());
  if (fs::write_file(to.c_str(), content.text())) return true;
  CORE_ERROR("open Dst fail");
  return false;
}

bool copy_files(const Settings& settings, WorkingDirectory target, const FilePath& from,
                const FilePath& to) {
  fs::Directory listing(from.c_str());
  if (!listing) {
    CORE_ERROR("%s directory could not be managed for FS problems", from.c_str());
    return false;
  }
  if (!fs::make_directories(to)) return false;
  while (const char* name = listing.next()) {
    const FilePath source = path_in(from, name);
    if (is_left_behind(settings, target, name) || fs::is_directory(source.c_str())) continue;
    if (!copy_file(source, path_in(to, name))) return false;
  }
  return true;
}

// "BST.new/" beside "BST/".
FilePath draft_of(FilePath directory) {
  if (directory.view().ends_with('/')) directory.truncate(directory.size() - 1);
  directory.append(kDraftSuffix);
  return directory;
}

}  // namespace

WorkingDirectory working_directory(const Lwm2mCoreContext& core) {
  const auto& path = core.files.working_path;
  if (path.view().find("lwm2m/") == std::string_view::npos) return kNone;
  for (const WorkingDirectory directory : {kCurrent, kBootstrap, kDefaults}) {
    if (exists(core, directory)) return directory;
  }
  if (!fs::exists(path.c_str())) CORE_INFO("dir \"%s\" not existent!", path.c_str());
  return kNone;
}

FilePath directory_path(const Lwm2mCoreContext& core, WorkingDirectory directory) {
  FilePath path(core.files.working_path);
  if (directory != kNone) path.append(kDirectoryNames[static_cast<size_t>(directory)]);
  return path;
}

FilePath instance_path(const Lwm2mCoreContext& core, WorkingDirectory directory,
                       const Path& instance) {
  return path_in(directory_path(core, directory), util::format<24>("%d_%d", IDS2(instance)));
}

FilePath list_path(const Lwm2mCoreContext& core, WorkingDirectory directory) {
  return path_in(directory_path(core, directory), "object_list");
}

bool read_whole_file(const FilePath& path, Value& content) {
  const auto size = fs::file_size(path.c_str());
  return size && *size <= kMaxFileSize && content.resize(*size) &&
         fs::read_file(path.c_str(), content.bytes());
}

// A new directory is filled under another name first: as soon as it exists it hides the one that
// it was copied from.
bool Lwm2mCore_fileCopyToUltimateDirectory(Lwm2mCoreContext& core, WorkingDirectory target) {
  if (target != kBootstrap && target != kCurrent) return false;
  CORE_DEBUG(target == kCurrent ? "*** directory verify"
                                : "*** entering here only in bootstrap case");
  const bool from_bootstrap = target == kCurrent && exists(core, kBootstrap);
  const FilePath from = directory_path(core, from_bootstrap ? kBootstrap : kDefaults);
  const FilePath to = directory_path(core, target);
  CORE_INFO("Lwm2mCore_fileCopyToUltimateDirectory: %s -> %s", from.c_str(), to.c_str());
  if (exists(core, target)) return copy_files(core.settings, target, from, to);

  const FilePath draft = draft_of(to);
  const bool unfinished = target == kBootstrap && core.files.bootstrapping;
  kvax_fs_unlink(draft.c_str());
  if (copy_files(core.settings, target, from, draft) &&
      (!unfinished || fs::write_file(path_in(draft, kUnfinishedMark).c_str(), "")) &&
      kvax_fs_rename(draft.c_str(), to.c_str()) == 0) {
    return true;
  }
  kvax_fs_unlink(draft.c_str());
  return false;
}

// Renamed first, so that it is never found half empty.
void remove_directory(Lwm2mCoreContext& core, WorkingDirectory directory) {
  if (!exists(core, directory)) return;
  const FilePath path = directory_path(core, directory);
  const FilePath draft = draft_of(path);
  CORE_INFO("Removing dir %s", path.c_str());
  kvax_fs_unlink(draft.c_str());
  const bool renamed = kvax_fs_rename(path.c_str(), draft.c_str()) == 0;
  if (kvax_fs_unlink(renamed ? draft.c_str() : path.c_str()) == 0) return;
  if (directory == kBootstrap) {
    CORE_ERROR("BootStrap Directory not deleted; error %d", kvax_fs_get_errno_value());
  } else {
    CORE_ERROR("Current Directory not deleted; error %d", kvax_fs_get_errno_value());
  }
}

void mark_bootstrap_finished(Lwm2mCoreContext& core) {
  kvax_fs_remove(unfinished_mark(core).c_str());
}

void discard_unfinished_bootstrap(Lwm2mCoreContext& core) {
  if (fs::exists(unfinished_mark(core).c_str())) remove_directory(core, kBootstrap);
}

}  // namespace lwm2m
