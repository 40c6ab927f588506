#include "installer/workers/backup.h"

#include "installer/base/pc_file.h"
#include "installer/cnv/cnv.h"
#include "installer/diag/basic.h"
#include "installer/module/versions.h"

namespace wzk {
namespace {

constexpr char kTransferFile[] = "varlo_bk.bin";
constexpr char kCustBackupFile[] = "varlo_backup_restore.bin";
constexpr size_t kPackedImeiSize = 9;

constexpr char kCorruptBackup[] = "CNV backup file seems corrupted, checksum doesn't match!";
constexpr char kUnreadableBackup[] = "Cannot read cnv content from the backup file!";
constexpr DelayedTexts kCnvBackupTexts{"error sending diag cnv backup command",
                                       "error getting response for diag cnv backup command (0)",
                                       "error getting response for diag cnv backup command (1)"};

int composite(int step, int cause = 0) { return step_code(Codes::kComposite, step, cause); }

// A length byte, then half-bytes, the low one first. The first half-byte is no digit.
std::string unpack_imei(const NvData& item) {
  std::string digits;
  for (size_t index = 1; index < kPackedImeiSize; ++index) {
    digits += static_cast<char>('0' + (item[index] & 0x0F));
    digits += static_cast<char>('0' + (item[index] >> 4));
  }
  return digits.substr(1);
}

// Under a usual name, where the user has not asked for anything to be overwritten.
int store_backup(ByteSpan content, const std::string& path) {
  return keep_older_version(path, content) ? writePcFile(content, path) : kCannotOpenFile;
}

int read_imei(Channel* channel, Settings& settings, NvAnswer& item) {
  if (const int cause = DiagNvItem(channel, NvCommand::kRead, kImeiItem, {}, item)) {
    logInfo("DIAG_NV_READ_F failed reading IMEI!", 1);
    return cause;
  }
  if (!settings.imei.empty()) {
    logInfo("WARNING: IMEI passed from command line will be replaced by IMEI read from module!!!");
  }
  settings.imei = unpack_imei(item.data);
  logInfo("IMEI: " + settings.imei);
  return 0;
}

// A PC file that cannot be created fails step `first`, one that cannot be written the next.
void judge_pc_write(Operation& operation, int first, int written, const char* not_created,
                    const char* not_written) {
  operation.step(first, not_created, [&](Channel*) { return written == kCannotOpenFile ? -1 : 0; })
      .step(first + 1, not_written, [&](Channel*) { return written; });
}

// Five steps.
Operation& send_cnv(Operation& operation, int first, ByteSpan cnv) {
  constexpr TransferTexts kTexts{"Cannot create temp file on module to store cnv backup!",
                                 kCannotWriteTemp, kCannotCloseTemp};
  return operation.upload(first, kTexts, Fs::kModem, kTransferFile, cnv)
      .step(first + 3, "Cannot restore cnv file on module!",
            [](Channel* channel) { return DiagCnvRestore(channel, kTransferFile); })
      .unlink(first + 4, "Cannot delete temp file on module!", Fs::kModem, kTransferFile);
}

Operation::FileAction read_into(Bytes& content) {
  return [&content](Channel* channel, int handle) {
    return DiagReadFile(channel, handle, Fs::kModem, content);
  };
}

// What was stored is read back, since the installation is about to rely on it.
int store_cnv_backup(ByteSpan cnv, const std::string& path) {
  Bytes stored;
  if (const int cause = store_backup(cnv, path)) return cause;
  if (const int cause = readPcFile(path, stored)) return cause;
  return text_of(stored) == text_of(cnv) ? 0 : kCannotWriteFile;
}

// Steps 1 to 5 of a job that the module does by itself. A final status other than 0 is the cause
// of a failure in `refusal_step`.
Operation& run_on_module(Operation& operation, MakerCommand command, const std::string& name,
                         const DelayedTexts& texts, int refusal_step, const char* refusal) {
  enum Step : int { kOffline = 1, kUnlock, kRequest };
  uint32_t status = 0;
  return operation.offline(kOffline)
      .unlock(kUnlock)
      .delayed_request(kRequest, texts, command, name, status)
      .step(refusal_step, refusal,
            [&](Channel*) { return status > UINT8_MAX ? 1 : static_cast<int>(status); });
}

void save_nv_item(Operation& operation, const std::string& number) {
  enum Step : int { kRead = 4, kCreateFile };
  const int id = to_number(number);
  NvAnswer item;
  operation.step(
      kRead, format("DIAG_NV_READ_F failed reading nv item (id: %d)!", id), [&](Channel* channel) {
        return DiagNvItem(channel, NvCommand::kRead, static_cast<uint16_t>(id), {}, item);
      });
  if (!operation.ok()) return;
  judge_pc_write(operation, kCreateFile, writePcFile(item.data, format("%d.bin", id)),
                 "Cannot store NV to backup file on PC!", "Error writing NV to backup file on PC!");
}

}  // namespace

std::string imei_backup_name(const Settings& settings) {
  return settings.imei + "_imei_backup.bin";
}

std::string cnv_backup_name(const Settings& settings) { return settings.imei + "_cnv_backup.bin"; }

int backupImei(Session& session, const std::string& file) {
  // There is no step 4: the numbers are the codes that users see.
  enum Step : int { kOffline = 1, kUnlock, kRead, kCreateFile = 5, kWriteFile, kReset };
  NvAnswer item;
  Operation operation(session, Codes::kComposite);
  operation.offline(kOffline).unlock(kUnlock).step(
      kRead, "", [&](Channel* channel) { return read_imei(channel, session.settings, item); });
  if (operation.ok()) {
    const int written = file.empty() ? store_backup(item.data, imei_backup_name(session.settings))
                                     : writePcFile(item.data, file);
    judge_pc_write(operation, kCreateFile, written, "Cannot store IMEI to backup file on PC!",
                   "Error writing IMEI to backup file on PC!");
  }
  return operation.reset(kReset).finish();
}

int restoreImei(Session& session, const std::string& file) {
  enum Step : int { kName = 1, kReadFile, kOffline, kUnlock, kWrite, kReset };
  constexpr char kUnreadable[] = "Cannot read IMEI from the backup file!";
  if (file.empty()) return fail(composite(kName), "Invalid imei backup file name!");
  Bytes imei;
  if (const int cause = readPcFile(file, imei))
    return fail(composite(kReadFile, cause), kUnreadable);
  if (imei.size() != kNvItemSize) logInfo("mismatch between ImeiLen and DIAG_NV_ITEM_SIZE");
  // The padding of anything shorter would overwrite digits with zeros.
  if (imei.size() < kPackedImeiSize) return fail(composite(kReadFile), kUnreadable);

  NvAnswer answer;
  return Operation(session, Codes::kComposite)
      .offline(kOffline)
      .unlock(kUnlock)
      .step(kWrite, "DIAG_NV_WRITE_F failed writing IMEI!",
            [&](Channel* channel) {
              return DiagNvItem(channel, NvCommand::kWrite, kImeiItem, imei, answer);
            })
      .reset(kReset)
      .finish();
}

int backupCnv(Session& session, bool& transitionAllowed) {
  constexpr TransferTexts kTexts{"cannot open file on module!", "cannot read file from module!",
                                 "cannot close file on module!"};
  // Opening the file is step 6, reading and closing it 7 and 8.
  enum Step : int {
    kOffline = 1,
    kUnlock,
    kRequest,
    kOpen = 6,
    kDelete = 9,
    kStore,
    kCheck,
    kReset
  };
  transitionAllowed = false;
  uint32_t status = 0;  // Not judged: the file is there and whole, or it is not.
  Operation operation(session, Codes::kComposite);
  operation.offline(kOffline).unlock(kUnlock).delayed_request(
      kRequest, kCnvBackupTexts, MakerCommand::kCnvBackup, kTransferFile, status);
  if (!operation.ok()) return operation.finish();

  int error = 0;
  const int handle =
      DiagOpenFile(session.channel(), kTransferFile, kOpenForReading, Fs::kModem, error);
  if (handle < 0) {
    checkTransitionWithoutBackup(session.channel(), session.settings.program_path,
                                 transitionAllowed);
  }
  if (!transitionAllowed) {
    Bytes cnv;
    operation.with_open_file(kOpen, kTexts, Fs::kModem, handle, error, read_into(cnv))
        .unlink(kDelete, "cannot delete file on module!", Fs::kModem, kTransferFile)
        .step(kCheck, kCorruptBackup, [&](Channel*) { return cnv_buffer_check(cnv); })
        .step(kStore, kUnreadableBackup,
              [&](Channel*) { return store_cnv_backup(cnv, cnv_backup_name(session.settings)); });
  }
  return operation.reset(kReset).finish();
}

int cnvBackupCommand(Session& session, const std::string& file) {
  // The file takes steps 4 to 6; checking and saving it count as its reading.
  enum Step : int { kOffline = 1, kUnlock, kBackup, kFile, kRead, kDelete = 7, kReset };
  Bytes cnv;
  return Operation(session, Codes::kPlain, 0)
      .offline(kOffline)
      .unlock(kUnlock)
      .step(kBackup, "Cannot execute cnv backup command!",
            [](Channel* channel) { return DiagCnvBackup(channel, kTransferFile); })
      .with_file(kFile, kDownloadTexts, Fs::kModem, kTransferFile, kOpenForReading, read_into(cnv))
      .step(kRead, kCorruptBackup, [&](Channel*) { return cnv_buffer_check(cnv); })
      .step(kRead, kCannotReadFromModule, [&](Channel*) { return writePcFile(cnv, file); })
      .unlink(kDelete, kCannotDeleteOnModule, Fs::kModem, kTransferFile)
      .reset(kReset)
      .finish();
}

int restoreCnvFile(Session& session, const std::string& file) {
  // Sending the backup takes steps 6 to 10.
  enum Step : int { kName = 1, kReadFile, kCheck, kOffline, kUnlock, kSend, kReset = 11 };
  if (file.empty()) return fail(composite(kName), "Invalid cnv backup file name!");
  Bytes cnv;
  if (const int cause = readPcFile(file, cnv)) {
    return fail(composite(kReadFile, cause), kUnreadableBackup);
  }
  if (const int cause = cnv_buffer_check(cnv))
    return fail(composite(kCheck, cause), kCorruptBackup);
  Operation operation(session, Codes::kComposite);
  return send_cnv(operation.offline(kOffline).unlock(kUnlock), kSend, cnv).reset(kReset).finish();
}

int restoreCnvBuffer(Session& session, ByteSpan cnv, Reset reset) {
  // Sending the buffer takes steps 4 to 8.
  enum Step : int { kOffline = 2, kUnlock, kSend, kReset = 11 };
  if (cnv.empty()) return fail(-1, "Invalid cnv buffer");
  if (cnv_buffer_check(cnv) != 0) return fail(-2, kCorruptBackup);
  Operation operation(session, Codes::kPlain);
  return send_cnv(operation.offline(kOffline).unlock(kUnlock), kSend, cnv)
      .reset(kReset, reset)
      .finish();
}

int readNv(Session& session, const std::string& id_or_path, Fs fs) {
  const bool is_number = !id_or_path.empty() && id_or_path[0] >= '0' && id_or_path[0] <= '9';
  if (id_or_path.empty() || (is_number && !whole_number(id_or_path, UINT16_MAX))) {
    return fail(-1, "error invalid id or name!");
  }
  enum Step : int { kOffline = 2, kUnlock, kDownload = 7, kReset = 10 };
  Operation operation(session, Codes::kPlain);
  operation.offline(kOffline).unlock(kUnlock);
  if (is_number) {
    save_nv_item(operation, id_or_path);
  } else {
    operation.download(kDownload, kDownloadTexts, fs, id_or_path,
                       file_name_of(id_or_path) + ".bin");
  }
  return operation.reset(kReset).finish();
}

int cefsBackupCommand(Session& session) {
  constexpr DelayedTexts kTexts{"error sending diag cefs backup command",
                                "error getting response for diag cefs backup command (0)",
                                "error getting response for diag cefs backup command (1)"};
  enum Step : int { kRefused = 6, kReset };
  Operation operation(session, Codes::kComposite);
  return run_on_module(operation, MakerCommand::kCefsBackup, "", kTexts, kRefused,
                       "Module FAILED generating CEFS backup!!!")
      .reset(kReset)
      .finish();
}

int cefsRestoreCommand(Session& session) {
  constexpr DelayedTexts kTexts{"error sending diag cefs restore command",
                                "error getting response for diag cefs restore command (0)",
                                "error getting response for diag cefs restore command (1)"};
  enum Step : int { kRefused = 5, kReset };
  Operation operation(session, Codes::kComposite);
  return run_on_module(operation, MakerCommand::kCefsRestore, "", kTexts, kRefused,
                       "Module FAILED restoring CEFS backup!!!")
      .reset(kReset)
      .finish();
}

int custBackupCommand(Session& session, Reset reset) {
  enum Step : int { kRefused = 5, kReset };
  Operation operation(session, Codes::kPlain);
  return run_on_module(operation, MakerCommand::kCnvBackup, kCustBackupFile, kCnvBackupTexts,
                       kRefused, "Module FAILED generating cust backup!!!")
      .reset(kReset, reset)
      .finish();
}

}  // namespace wzk
