#include "installer/workers/files.h"

#include <cctype>

#include "installer/base/pc_file.h"
#include "installer/workers/folders.h"

namespace wzk {
namespace {

constexpr const char* kCoredumpFiles[] = {
    "nv/item_files/dnt/err/err_fatal_action",
    "nv/item_files/dnt/err/err_hw_reset_detect_enable",
    "nv/item_files/hsusb/device_composition",
};

bool is_lwm2m_name(const std::string& name) {
  constexpr std::string_view kPrefix = "lwm2m";
  return name.size() >= kPrefix.size() &&
         std::equal(kPrefix.begin(), kPrefix.end(), name.begin(),
                    [](char wanted, unsigned char got) { return wanted == std::tolower(got); });
}

// The steps of cleaning the LWM2M files out of the root folder.
enum CleanStep : int {
  kCleanOffline = 1,
  kCleanUnlock,
  kOpenRoot,
  kUnlinkFile,
  kEraseFolder,
  kCloseRoot,
  kCleanReset
};

void clean_root_entry(Session& session, Operation& operation, const NumberedEntry& entry) {
  const std::string& name = entry.name;
  if (entry.type == EntryType::kFile) {
    logInfo("FILE: " + name, 2);
    if (!is_lwm2m_name(name)) return;
    logInfo("unlinking: " + name);
    operation.step(kUnlinkFile, unlink_failure(name),
                   [&](Channel* channel) { return deleteModuleFile(channel, name, Fs::kApps); });
  } else if (entry.type == EntryType::kFolder) {
    logInfo("DIR: " + name, 2);
    if (!is_lwm2m_name(name)) return;
    operation.step(kEraseFolder, format("Something went wrong erasing folder [%s]", name.c_str()),
                   [&](Channel*) { return eraseFolder(session, name, Fs::kApps); });
    if (operation.ok()) session.open_port();
  } else {
    report_unmanaged(entry);
  }
}

// A command of `count` arguments and an optional "reboot". 0, or the code of a wrong call.
int check_arguments(const std::vector<std::string>& arguments, size_t count, const char* usage,
                    Reset& reset) {
  const bool one_more = arguments.size() == count + 1;
  reset = one_more ? Reset::kYes : Reset::kNo;
  int result = 0;
  if (arguments.size() < count) {
    result = fail(-1, "ERROR: missing parameter(s)\n");
  } else if (one_more && arguments.back() != "reboot") {
    result = fail(-2, format("ERROR: invalid parameter (%s)\n", arguments.back().c_str()));
  }
  if (result != 0) log_info_lines({"\nUsage:\n", usage});
  return result;
}

// Steps 4 to 9 of both commands that send a PC file; the upload takes steps 6 to 8.
int send_pc_file(Operation& operation, const std::string& pc_path, const char* unreadable,
                 const TransferTexts& texts, const std::string& module_path, Reset reset) {
  enum Step : int { kUnlock = 4, kReadPcFile, kUpload, kWrite, kReset = 9 };
  Bytes content;
  operation.unlock(kUnlock).step(kReadPcFile, unreadable,
                                 [&](Channel*) { return readPcFile(pc_path, content); });
  // An empty file cannot be written, and opening the module's for it would already empty that.
  return operation.step(kWrite, texts.transfer, [&](Channel*) { return content.empty(); })
      .upload(kUpload, texts, Fs::kApps, module_path, content)
      .reset(kReset, reset)
      .finish();
}

}  // namespace

std::string unlink_failure(const std::string& path) {
  return format("Something went wrong unlinking [%s]", path.c_str());
}

int writeFileToModule(Session& session, ByteSpan data, const std::string& path, Fs fs,
                      Reset reset) {
  constexpr TransferTexts kTexts{"Cannot create lwm2m file on module!", kCannotWriteTemp,
                                 kCannotCloseTemp};
  // The upload takes steps 4 to 6.
  enum Step : int { kBuffer = 1, kOffline, kUnlock, kUpload, kReset = 7 };
  if (data.empty()) return fail(step_code(Codes::kComposite, kBuffer), "Invalid lwm2m buffer");
  return Operation(session, Codes::kComposite)
      .offline(kOffline)
      .unlock(kUnlock)
      .upload(kUpload, kTexts, fs, path, data)
      .reset(kReset, reset)
      .finish();
}

int deleteModuleFile(Channel* channel, const std::string& path, Fs fs) {
  int error = 0;
  const int handle = DiagOpenFile(channel, path, kOpenForReading, fs, error);
  if (handle < 0) return error == kNoSuchEntry ? 0 : fail(-1, kDownloadTexts.open);
  if (DiagCloseFile(channel, handle, fs) != 0) return fail(-2, kDownloadTexts.close);
  return DiagUnlinkFile(channel, path, fs) == 0 ? 0 : fail(-3, kCannotDeleteOnModule);
}

int cleanCoredump(Session& session) {
  // One step for each file, then the reset.
  enum Step : int { kOffline = 1, kUnlock, kFirstFile };
  Operation operation(session, Codes::kComposite);
  operation.offline(kOffline).unlock(kUnlock);
  int number = kFirstFile;
  for (const char* path : kCoredumpFiles) {
    operation.step(number++, "",
                   [&](Channel* channel) { return deleteModuleFile(channel, path, Fs::kApps); });
  }
  return operation.reset(number).finish();
}

int cleanLwm2m(Session& session) {
  Operation operation(session, Codes::kComposite);
  if (!operation.offline(kCleanOffline).unlock(kCleanUnlock).ok()) return operation.finish();

  const Folder root = read_folder(session.channel(), "/", Fs::kApps);
  operation.step(kOpenRoot, "ERROR: cannot open root directory of AFS!", [&](Channel*) {
    return root.open_error != 0 ? root.open_error : root.read_error;
  });
  if (operation.ok()) logInfo("");
  for (const NumberedEntry& entry : root.entries) {
    if (operation.ok()) clean_root_entry(session, operation, entry);
  }
  return operation
      .step(kCloseRoot,
            format("Something went wrong closing root folder of AFS - error code %d",
                   root.close_error),
            [&](Channel*) { return root.close_error; })
      .reset(kCleanReset)
      .finish();
}

int qzInject(Session& session, const std::vector<std::string>& arguments) {
  constexpr TransferTexts kTexts{"Cannot create file_load file on module!", kCannotWriteTemp,
                                 kCannotCloseTemp};
  Reset reset{};
  if (const int result =
          check_arguments(arguments, 1, "\tWZK.exe qz_inject file_to_load [reboot]\n", reset)) {
    return result;
  }
  constexpr int kOffline = 3;
  Operation operation(session, Codes::kPlain);
  if (reset == Reset::kYes) operation.offline(kOffline);
  return send_pc_file(operation, arguments[0], "Cannot read file_load from the backup file!",
                      kTexts, "core/file_load", reset);
}

int writeFileCommand(Session& session, const std::vector<std::string>& arguments) {
  constexpr TransferTexts kTexts{"Cannot create file on modem!", "Cannot write file to modem!",
                                 "Cannot close file on modem!"};
  Reset reset{};
  if (const int result = check_arguments(
          arguments, 2, "\tWZK.exe write_file file_on_pc file_on_modem [reboot]\n", reset)) {
    return result;
  }
  constexpr int kOffline = 1;
  Operation operation(session, Codes::kPlain);
  if (reset == Reset::kYes) operation.offline(kOffline);
  return send_pc_file(operation, arguments[0], "Cannot read file_on_pc from PC!", kTexts,
                      arguments[1], reset);
}

int readFileCommand(Session& session, const std::vector<std::string>& arguments) {
  constexpr TransferTexts kTexts{kCannotOpenOnModule, kCannotReadFromModule, kCannotCloseOnModule};
  Reset reset{};
  if (const int result = check_arguments(
          arguments, 2, "\tWZK.exe read_file file_on_modem file_on_pc [reboot]\n", reset)) {
    return result;
  }
  // The download takes steps 5 to 7.
  enum Step : int { kOffline = 3, kUnlock, kDownload, kReset = 8 };
  Operation operation(session, Codes::kPlain);
  if (reset == Reset::kYes) operation.offline(kOffline);
  return operation.unlock(kUnlock)
      .download(kDownload, kTexts, Fs::kApps, arguments[0], arguments[1])
      .reset(kReset, reset)
      .finish();
}

}  // namespace wzk
