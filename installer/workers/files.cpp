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

void clean_root_entry(Session& session, Operation& operation, const NumberedEntry& entry) {
  const std::string& name = entry.name;
  if (entry.type == EntryType::kFile) {
    logInfo("FILE: " + name, 2);
    if (!is_lwm2m_name(name)) return;
    logInfo("unlinking: " + name);
    operation.step(4, unlink_failure(name),
                   [&](Channel* channel) { return deleteModuleFile(channel, name, Fs::kApps); });
  } else if (entry.type == EntryType::kFolder) {
    logInfo("DIR: " + name, 2);
    if (!is_lwm2m_name(name)) return;
    operation.step(5, format("Something went wrong erasing folder [%s]", name.c_str()),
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

// Steps 4 to 9 of both commands that send a PC file.
int send_pc_file(Operation& operation, const std::string& pc_path, const char* unreadable,
                 const TransferTexts& texts, const std::string& module_path, Reset reset) {
  Bytes content;
  operation.unlock(4).step(5, unreadable, [&](Channel*) { return readPcFile(pc_path, content); });
  // An empty file cannot be written, and opening the module's for it would already empty that.
  return operation.step(7, texts.transfer, [&](Channel*) { return content.empty(); })
      .upload(6, texts, Fs::kApps, module_path, content)
      .reset(9, reset)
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
  if (data.empty()) return fail(step_code(Codes::kComposite, 1), "Invalid lwm2m buffer");
  return Operation(session, Codes::kComposite)
      .offline(2)
      .unlock(3)
      .upload(4, kTexts, fs, path, data)
      .reset(7, reset)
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
  Operation operation(session, Codes::kComposite);
  operation.offline(1).unlock(2);
  int number = 3;
  for (const char* path : kCoredumpFiles) {
    operation.step(number++, "",
                   [&](Channel* channel) { return deleteModuleFile(channel, path, Fs::kApps); });
  }
  return operation.reset(number).finish();
}

int cleanLwm2m(Session& session) {
  Operation operation(session, Codes::kComposite);
  if (!operation.offline(1).unlock(2).ok()) return operation.finish();

  const Folder root = read_folder(session.channel(), "/", Fs::kApps);
  operation.step(3, "ERROR: cannot open root directory of AFS!", [&](Channel*) {
    return root.open_error != 0 ? root.open_error : root.read_error;
  });
  if (operation.ok()) logInfo("");
  for (const NumberedEntry& entry : root.entries) {
    if (operation.ok()) clean_root_entry(session, operation, entry);
  }
  return operation
      .step(6,
            format("Something went wrong closing root folder of AFS - error code %d",
                   root.close_error),
            [&](Channel*) { return root.close_error; })
      .reset(7)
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
  Operation operation(session, Codes::kPlain);
  if (reset == Reset::kYes) operation.offline(3);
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
  Operation operation(session, Codes::kPlain);
  if (reset == Reset::kYes) operation.offline(1);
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
  Operation operation(session, Codes::kPlain);
  if (reset == Reset::kYes) operation.offline(3);
  return operation.unlock(4)
      .download(5, kTexts, Fs::kApps, arguments[0], arguments[1])
      .reset(8, reset)
      .finish();
}

}  // namespace wzk
