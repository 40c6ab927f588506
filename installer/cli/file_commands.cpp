// Commands about the module's file systems.
#include "installer/base/pc_file.h"
#include "installer/cli/handlers.h"
#include "installer/workers/files.h"
#include "installer/workers/folders.h"

namespace wzk::command {
namespace {

std::optional<Fs> fs_named(const std::string& word, const char* modem, const char* apps) {
  if (word == modem) return Fs::kModem;
  if (word == apps) return Fs::kApps;
  return std::nullopt;
}

// The arguments are a folder and a file system. 0, or the exit code.
int check_folder_arguments(const Arguments& arguments, Fs& fs) {
  constexpr size_t kMaxFolderPath = 511;
  if (arguments.size() < 2) return fail(-1, kMissingParameters);
  if (arguments[0].size() > kMaxFolderPath) {
    return fail(-2, "folder path too long (more than 511 chars)!");
  }
  const auto named = fs_named(arguments[1], "modem_fs", "apps_fs");
  if (!named) return fail(-3, "invalid fs!");
  fs = *named;
  return 0;
}

int show_one_level(Channel* channel, const char* path, const char* fs_word, Fs fs) {
  constexpr int kFailed = -5;
  const auto failure = [&](const char* pattern, int error) {
    return fail(kFailed, format(pattern, path, fs_word, error));
  };

  logInfo(format(">>> opening %s from %s", path, fs_word));
  int error = 0;
  const uint32_t handle = DiagOpenDir(channel, path, fs, error);
  if (handle == 0) return failure("Something went wrong opening %s from %s - error code %d", error);
  logInfo(format(">>> opened %s", path));

  logInfo(">>> looping dir elements");
  std::vector<NumberedEntry> entries;
  const int read_error = read_entries(channel, fs, handle, entries);
  for (const NumberedEntry& entry : entries) {
    logInfo(format("[%d] -> type(%d) - [%s]", entry.sequence, static_cast<int>(entry.type),
                   entry.name.c_str()));
  }
  if (read_error == 0) logInfo(">>> found last element");

  logInfo(format(">>> closing %s from %s", path, fs_word));
  error = DiagCloseDir(channel, handle, fs);
  if (error != 0) return failure("Something went wrong closing %s from %s - error code %d", error);
  logInfo(format(">>> closed %s", path));
  if (read_error == 0) return 0;
  return failure("Something went wrong reading %s from %s - error code %d", read_error);
}

int run_transfer(Handler worker, Session& session, const Arguments& arguments, const char* start,
                 const char* failure, const char* success) {
  logInfo(start);
  if (worker(session, arguments) < 0) return fail(-1, failure);
  logInfo(success);
  return 0;
}

}  // namespace

int test(Session& session, const Arguments& arguments) {
  Fs fs{};
  if (const int code = check_folder_arguments(arguments, fs)) return code;
  if (!take_offline(session)) return -4;
  return show_one_level(session.channel(), arguments[0].c_str(), arguments[1].c_str(), fs);
}

int list_folder(Session& session, const Arguments& arguments) {
  Fs fs{};
  if (const int code = check_folder_arguments(arguments, fs)) return code;
  const char* const path = arguments[0].c_str();
  logInfo(format("\n>>> listing %s and its content", path));
  const Timer timer(session.host);
  session.wait_for_port();
  if (listFolder(session, path, fs, Listing::kShow) != 0) {
    return fail(-1, format("Something went wrong listing %s", path));
  }
  printDuration("List folder duration", timer.timerElapsed());
  session.close_port();
  logInfo(format(">>> listed %s (and its content)\n", path));
  return 0;
}

int erase_folder(Session& session, const Arguments& arguments) {
  Fs fs{};
  if (const int code = check_folder_arguments(arguments, fs)) return code;
  const char* const path = arguments[0].c_str();
  logInfo(format("\n>>> erasing %s and its content", path));
  if (eraseFolder(session, path, fs) != 0) {
    return fail(-1, format("Something went wrong erasing %s", path));
  }
  logInfo(format(">>> erased %s (and its content)\n", path));
  return 0;
}

int check_modem_fs(Session& session, const Arguments&) {
  logInfo("\n>>> start modem fs check");
  const Timer timer(session.host);
  session.wait_for_port();
  const bool sound = listFolder(session, "/", Fs::kModem, Listing::kCheck) == 0;
  if (!sound) logError("ERROR - Found strange file in modem fs!");
  printDuration("Check modem fs duration", timer.timerElapsed());
  session.close_port();
  if (sound) logInfo(">>> end modem fs check\n");
  return sound ? 0 : -1;
}

int clean_lwm2m(Session& session, const Arguments&) { return cleanLwm2m(session); }

int clean_coredump(Session& session, const Arguments&) {
  logInfo("\n>>> clean coredump files (and others)");
  if (cleanCoredump(session) != 0) return fail(-100, kCoredumpNotCleaned);
  logInfo(">>> clean coredump files\n");
  return 0;
}

int write_file_ext(Session& session, const Arguments& arguments) {
  if (arguments.size() < 2) return fail(-1, "Missing parameters!");
  const char* const path = arguments[0].c_str();
  const auto fs = fs_named(arguments[1], "modem", "apps");
  if (!fs) return -2;
  Bytes content;
  if (readPcFile(path, content) != 0) {
    return fail(-2, format("error reading the content of %s", path));
  }
  if (writeFileToModule(session, content, path, *fs, Reset::kYes) == 0) return 0;
  print(format("cannot write file %s!\n", path));
  return -3;
}

int qz_inject(Session& session, const Arguments& arguments) {
  return run_transfer(qzInject, session, arguments, "\n>>> qz_inject start",
                      "ERROR cannot download qz file to apps file system",
                      ">>> qz_inject completed with success!\n");
}

int write_file(Session& session, const Arguments& arguments) {
  return run_transfer(writeFileCommand, session, arguments, "\n>>> write_file start",
                      "ERROR cannot download file to apps file system",
                      ">>> write_file completed with success!\n");
}

int read_file(Session& session, const Arguments& arguments) {
  return run_transfer(readFileCommand, session, arguments, "\n>>> read_file start",
                      "ERROR cannot read file from apps file system",
                      ">>> read_file completed with success!\n");
}

}  // namespace wzk::command
