// Commands about the module's NV data and backups.
#include "installer/cli/handlers.h"
#include "installer/diag/basic.h"
#include "installer/module/versions.h"
#include "installer/workers/backup.h"
#include "installer/workers/factory.h"

namespace wzk::command {
namespace {

constexpr int kMissingArgument = -2;
constexpr int kWorkerFailed = -3;
constexpr char kMissingImeiFile[] = "missing imei_file parameter!";

int conclude(int result, int failure_code, const char* failure, const char* success) {
  if (result != 0) return fail(failure_code, failure);
  logInfo(success);
  return 0;
}

// Null for a refusal that no item should get.
const char* refusal_pattern(NvRefusal refusal) {
  switch (refusal) {
    case NvRefusal::kInactive:
      return "%05d Item INACTIVE";
    case NvRefusal::kBadParameter:
      return "%05d Item BAD PARAM";
    case NvRefusal::kFailed:
      return "%05d Item NV_FAIL_S";
    case NvRefusal::kDiagBadParameter:
      return "%05d Item BAD PARAM (DIAG Answer)";
    case NvRefusal::kDiagBadLength:
      return "%05d Item BAD LENTGH (DIAG Answer)";
    default:
      return nullptr;
  }
}

// Goes on after any failure but that of the port itself.
int survey_nv_items(Channel* channel) {
  for (int id = 0; id <= UINT16_MAX && channel->read_error() == 0; ++id) {
    NvAnswer answer;
    if (DiagNvItem(channel, NvCommand::kRead, static_cast<uint16_t>(id), {}, answer) == 0) {
      print(format("%05d\n", id));
    } else if (const char* pattern = refusal_pattern(answer.refusal)) {
      logInfo(format(pattern, id), 2);
    } else {
      logError(format("DIAG_NV_READ_F failed reading nv item (id: %d)!", id));
    }
  }
  return channel->read_error();
}

}  // namespace

int cnv_backup(Session& session, const Arguments& arguments) {
  logInfo("cnv_backup start");
  if (arguments.empty()) return fail(kMissingArgument, "missing backup_file parameter!");
  return conclude(cnvBackupCommand(session, arguments[0]), kWorkerFailed,
                  "error during cnv backup!", "cnv_backup completed");
}

int cnv_restore(Session& session, const Arguments& arguments) {
  logInfo("cnv_restore start");
  if (arguments.empty()) return fail(kMissingArgument, "missing cnv_file parameter!");
  return conclude(restoreCnvFile(session, arguments[0]), kWorkerFailed, "error during cnv restore!",
                  "cnv_restore completed");
}

int get_imei(Session& session, const Arguments& arguments) {
  if (arguments.empty()) return fail(kMissingArgument, kMissingImeiFile);
  return conclude(backupImei(session, arguments[0]), kWorkerFailed, "error getting IMEI!",
                  "IMEI got");
}

int set_imei(Session& session, const Arguments& arguments) {
  if (arguments.empty()) return fail(kMissingArgument, kMissingImeiFile);
  return conclude(restoreImei(session, arguments[0]), kWorkerFailed, "error writing IMEI!",
                  "IMEI has been set");
}

int read_nv(Session& session, const Arguments& arguments) {
  if (arguments.size() < 2) return fail(kMissingArgument, "missing parameters!");
  const Fs fs = to_number(arguments[1]) != 0 ? Fs::kApps : Fs::kModem;
  return readNv(session, arguments[0], fs) == 0 ? 0 : fail(kWorkerFailed, "error reading nv!");
}

int list_nv_items(Session& session, const Arguments&) {
  logInfo("\n>>> list_nv_items start");
  const PortCloser closer(session);
  Operation operation(session, Codes::kPlain);
  const Timer timer(session.host);
  enum Step : int { kOffline = 2, kUnlock, kSurvey = 10, kReset = 10 };
  operation.offline(kOffline).unlock(kUnlock).step(kSurvey, "", survey_nv_items).reset(kReset);
  logInfo(">>> list_nv_items end\n");
  printDuration("Global duration", timer.timerElapsed());
  return operation.result();
}

int cefs_backup(Session& session, const Arguments&) {
  logInfo("cefs_backup start");
  return conclude(cefsBackupCommand(session), -1, kCefsBackupFailed, "cefs_backup completed");
}

int cefs_restore(Session& session, const Arguments&) {
  logInfo("cefs_restore start");
  return conclude(cefsRestoreCommand(session), -1, kCefsRestoreFailed, "cefs_restore completed");
}

int cust_backup(Session& session, const Arguments&) {
  logInfo("cust_backup start");
  return conclude(custBackupCommand(session, Reset::kYes), -1, "error during cust backup!",
                  "cust_backup completed");
}

// A report: that old firmware cannot be asked is an answer, not a failure. A module that was
// never reached gave no answer at all, which must not pass for one.
int check_cefs_backup(Session& session, const Arguments&) {
  logInfo("check_cefs_backup start");
  Channel* const channel = session.wait_for_port();
  if (!channel) return fail(-1, "Check CEFS backup: the module was not reached!");
  bool supported = false;
  if (isCefsBackupCheckSupported(channel, supported) != 0) {
    logInfo("function isCefsBackupCheckSupported failed, but proceed to check cefs backup");
  } else if (!supported) {
    logInfo(
        "Check CEFS backup command is supposed to be fail, because it should be NOT supported by "
        "this version...");
  }
  bool valid = false;
  if (checkCefsBackup(session, Reset::kNo, valid) == 0) {
    logInfo(valid ? "CEFS backup is valid!" : "CEFS backup is NOT valid!");
    logInfo("check_cefs_backup completed");
    return 0;
  }
  logError("Check CEFS backup command failed (it could be NOT supported)!");
  if (valid) {
    logInfo("Even if function checkCefsBackup failed, CEFS backup has beed detected as valid!");
  }
  return 0;
}

int dump_cust(Session& session, const Arguments&) {
  static constexpr char kFile[] = "cust_bck.cnv";  // On the module and on the PC.
  constexpr TransferTexts kTexts{kCannotOpenOnModule, kCannotReadFromModule, kCannotCloseOnModule};
  // The download takes steps 4 to 6.
  enum Step : int { kOffline = 1, kUnlock, kDump, kDownload, kDelete = 7, kReset };
  logInfo("\n>>> dump_cust start");
  const int result =
      Operation(session, Codes::kPlain)
          .offline(kOffline)
          .unlock(kUnlock)
          .step(kDump, "error dumping current cust backup!",
                [](Channel* channel) { return DiagReadCustBackup(channel, kFile); })
          .download(kDownload, kTexts, Fs::kModem, kFile, kFile)
          .unlink(kDelete, "Cannot remove file cust_bck.cnv on module!", Fs::kModem, kFile)
          .reset(kReset)
          .finish();
  if (result == 0) logInfo(">>> dump_cust completed with success!\n");
  return result;
}

}  // namespace wzk::command
