#include "installer/workers/folders.h"

#include "installer/module/state.h"
#include "installer/workers/files.h"

namespace wzk {
namespace {

enum WalkError {
  kNotOffline = -1,
  kLocked = -2,
  kSingleFileStays = -3,
  kUnreadable = -4,
  kFileStays = -5,
  kUnmanagedType = -7,
  kNotClosed = -8,
  kFailedBelow = -9,
  kFolderStays = -10,
  kSuspiciousFile = -88,
  kSuspiciousOther = -99,
};

constexpr char kNotAFolderText[] = "%s is NOT a directory, then try to hanlde it as a file";

int prepare(Session& session) {
  if (setOfflineMode(session.channel()) != 0) return fail(kNotOffline, kModeChangeFailed);
  if (DiagCheckSPC(session.channel(), session.settings.serviceProgrammingCode) != 0) {
    return fail(kLocked, kUnlockFailed);
  }
  return 0;
}

// `pattern` shows the path, the file system and perhaps the error.
int fail_at(int code, const char* pattern, const std::string& path, Fs fs, int error = 0) {
  return fail(code, format(pattern, path.c_str(), static_cast<int>(fs), error));
}

int check_access(const Folder& folder, const std::string& path, Fs fs) {
  if (folder.open_error != 0) {
    return fail_at(kUnreadable, "Something went wrong opening %s from fsId %d - error code %d",
                   path, fs, folder.open_error);
  }
  if (folder.read_error != 0) {
    return fail_at(kUnreadable, "Something went wrong reading %s from fsId %d - error code %d",
                   path, fs, folder.read_error);
  }
  if (folder.close_error != 0) {
    return fail_at(kNotClosed, "Something went wrong closing %s from fsId %d - error code %d", path,
                   fs, folder.close_error);
  }
  return 0;
}

// In the order in which the walks visit them: the last one first.
std::vector<std::string> subfolders(const Folder& folder, const std::string& path) {
  std::vector<std::string> paths;
  for (auto entry = folder.entries.rbegin(); entry != folder.entries.rend(); ++entry) {
    const bool leads_down = entry->name != "." && entry->name != "..";
    if (entry->type == EntryType::kFolder && leads_down) paths.push_back(path + "/" + entry->name);
  }
  return paths;
}

int erase_single_file(Channel* channel, const std::string& path, Fs fs) {
  logInfo(format(kNotAFolderText, path.c_str()));
  if (deleteModuleFile(channel, path, fs) != 0) return fail(kSingleFileStays, unlink_failure(path));
  logInfo(path + " successfuly removed");
  return 0;
}

int erase_files(Channel* channel, const Folder& folder, const std::string& path, Fs fs,
                const std::string& indent) {
  for (const NumberedEntry& entry : folder.entries) {
    if (entry.type == EntryType::kFolder) continue;
    if (entry.type != EntryType::kFile) {
      report_unmanaged(entry);
      return kUnmanagedType;
    }
    const std::string file = path + "/" + entry.name;
    logInfo(format("%sUnlink file [%s]", indent.c_str(), file.c_str()));
    if (deleteModuleFile(channel, file, fs) != 0) return fail(kFileStays, unlink_failure(file));
  }
  return 0;
}

int erase_tree(Session& session, const std::string& path, Fs fs, const std::string& outer_indent) {
  const std::string indent = outer_indent + "  ";
  const PortCloser closer(session);
  Channel* const channel = session.open_port();
  if (const int result = prepare(session)) return result;

  logInfo(indent + "enter " + path, 1);
  const Folder folder = read_folder(channel, path, fs);
  if (folder.open_error == kNoSuchEntry) {
    logInfo(format("Nothing to remove - %s doesn't exist!", path.c_str()));
    return 0;
  }
  if (folder.open_error == kNotAFolder) return erase_single_file(channel, path, fs);
  if (const int result = check_access(folder, path, fs)) return result;
  if (const int result = erase_files(channel, folder, path, fs, indent)) return result;
  for (const std::string& inner : subfolders(folder, path)) {
    if (erase_tree(session, inner, fs, indent) != 0) {
      return fail_at(kFailedBelow, "Something went wrong erasing %s from fsId %d", inner, fs);
    }
  }

  logInfo(indent + "exit " + path, 1);
  if (DiagRmDir(session.open_port(), path, fs) != 0) {
    return fail_at(kFolderStays, "Something went wrong removing %s from fsId %d", path, fs);
  }
  logInfo(indent + "removed " + path + "\n");
  return 0;
}

bool is_suspicious(const EfsDirEntry& entry) {
  constexpr uint32_t kErased = 0xFFFFFFFF;
  return entry.mode == 0 || entry.size == kErased ||
         (entry.atime == kErased && entry.mtime == kErased && entry.ctime == kErased);
}

int list_entry(const NumberedEntry& entry, const std::string& path, Listing listing) {
  if (entry.type == EntryType::kFolder) {
    logInfo(format("D: [%s/%s]", path.c_str(), entry.name.c_str()), 2);
    return 0;
  }
  if (entry.type != EntryType::kFile && entry.type != EntryType::kOther) {
    report_unmanaged(entry);
    return kUnmanagedType;
  }
  const bool is_file = entry.type == EntryType::kFile;
  // Below the root, paths have come to start with two slashes.
  const std::string shown = path.substr(path.starts_with('/') ? 1 : 0) + "/" + entry.name;
  const std::string line =
      format("%c: Mode: 0x%08X - Sz 0x%08X - aTime: 0x%08X - mTime: 0x%08X - cTime: 0x%08X - [%s]",
             is_file ? 'F' : 'U', entry.mode, entry.size, entry.atime, entry.mtime, entry.ctime,
             shown.c_str());
  if (!is_suspicious(entry)) {
    logInfo(line, 1);
    return 0;
  }
  logError("ERROR - " + line);
  if (listing == Listing::kShow) return 0;
  return is_file ? kSuspiciousFile : kSuspiciousOther;
}

}  // namespace

int read_entries(Channel* channel, Fs fs, uint32_t handle, std::vector<NumberedEntry>& entries) {
  constexpr int kMaxEntries = 100000;  // Far more than the flash has room for.
  constexpr int kEndless = -5;
  for (int sequence = 1; sequence <= kMaxEntries; ++sequence) {
    NumberedEntry entry;
    const int error = DiagReadDir(channel, fs, handle, sequence, entry);
    if (error != 0 && error != kNoSuchEntry) return error;
    if (entry.name.empty()) return 0;
    entry.sequence = sequence;
    entries.push_back(std::move(entry));
  }
  return kEndless;
}

Folder read_folder(Channel* channel, const std::string& path, Fs fs) {
  constexpr int kNoAnswer = -1;
  Folder folder;
  const uint32_t handle = DiagOpenDir(channel, path, fs, folder.open_error);
  if (handle == 0) {
    if (folder.open_error == 0) folder.open_error = kNoAnswer;
    return folder;
  }
  folder.read_error = read_entries(channel, fs, handle, folder.entries);
  if (folder.read_error == 0) logInfo(">>> found last element\n", 3);
  folder.close_error = DiagCloseDir(channel, handle, fs);
  return folder;
}

void report_unmanaged(const NumberedEntry& entry) {
  logError(format("[%d] -> type(%d) - [%s] - UNMANAGED file type!", entry.sequence,
                  static_cast<int>(entry.type), entry.name.c_str()));
}

int eraseFolder(Session& session, const std::string& path, Fs fs) {
  return erase_tree(session, path, fs, "");
}

int listFolder(Session& session, const std::string& path, Fs fs, Listing listing) {
  if (const int result = prepare(session)) return result;
  logInfo("enter " + path, 2);
  const Folder folder = read_folder(session.channel(), path, fs);
  if (folder.open_error == kNoSuchEntry || folder.open_error == kNotAFolder) {
    const bool missing = folder.open_error == kNoSuchEntry;
    logInfo(format(missing ? "directory %s doesn't exist!" : kNotAFolderText, path.c_str()));
    return 0;
  }
  for (const NumberedEntry& entry : folder.entries) {
    if (const int result = list_entry(entry, path, listing)) return result;
  }
  if (const int result = check_access(folder, path, fs)) return result;
  for (const std::string& inner : subfolders(folder, path)) {
    if (listFolder(session, inner, fs, listing) != 0) {
      return fail_at(kFailedBelow, "Something went wrong listing %s from fsId %d", inner, fs);
    }
  }
  logInfo("exit " + path, 2);
  return 0;
}

}  // namespace wzk
