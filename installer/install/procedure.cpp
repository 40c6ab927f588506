#include "installer/install/procedure.h"

#include "installer/base/pc_file.h"
#include "installer/cnv/defaults.h"
#include "installer/download/sahara.h"
#include "installer/module/state.h"
#include "installer/module/versions.h"
#include "installer/workers/backup.h"
#include "installer/workers/customization.h"
#include "installer/workers/factory.h"
#include "installer/workers/files.h"
#include "installer/workers/folders.h"

namespace wzk {
namespace {

enum Step {
  kStatus = 0x10000,
  kModelName = 0x20000,
  kOwnFile = 0x30000,
  kOwnFileEmpty = 0x40000,
  kTableOfContents = 0x50000,
  kVariantsNeedIco = 0x60000,
  kImeiBackup = 0x70000,
  kCnvBackup = 0x80000,
  kForcedRegenFlavor = 0x90000,
  kOnlineAfterBackups = 0xA0000,
  kFactoryDefault = 0xB0000,
  kOnlineAfterFactoryDefault = 0xC0000,
  kSahara = 0xD0000,
  kStreaming = 0xE0000,
  kModeAfterErase = 0xF0000,
  kRegenFlavor = 0x100000,
  kExcludedItems = 0x110000,
  kExcludedFiles = 0x120000,
  kBackupReadBack = 0x130000,
  kDefaultsExtraction = 0x140000,
  kDefaultsRestore = 0x150000,
  kImeiAfterRegen = 0x160000,
  kCefsAfterRegen = 0x170000,
  kCnvRestore = 0x180000,
  kImeiRestore = 0x190000,
  kCustomize = 0x1A0000,
  kCleanCoredump = 0x1B0000,
  kCleanLwm2m = 0x1C0000,
  kLwm2mFile = 0x1D0000,
  kFsTarget = 0x1E0000,
  kFsErase = 0x1F0000,
  kFsWrite = 0x200000,
  kFinalReboot = 0x210000,
  kOnlineAtEnd = 0x220000,
  kFinalStatus = 0x230000,
};

constexpr uint32_t kBootMs = 5000;
constexpr uint32_t kProgrammerStartMs = 700;
constexpr char kImeiNotRestored[] = "cannot restore IMEI! (use backup file to reset it manually)";
constexpr char kBackupNotRead[] = "reading WZK content to RAM buffer!";

// The stages, in their order. Each names the next, since packages and options skip some.
enum class Stage {
  kIdentify,
  kReadPackage,
  kInspect,
  kSaveData,
  kFirmware,
  kRestoreData,
  kRegenerate,
  kCustomize,
  kLwm2mFiles,
  kFsFiles,
  kRestart,
  kEnd,
};

class Installation {
 public:
  explicit Installation(Session& session) : session_(session), settings_(session.settings) {}

  int run() {
    for (Stage stage = Stage::kIdentify; stage != Stage::kEnd;) stage = perform(stage);
    return result_;
  }

 private:
  Stage perform(Stage stage) {
    switch (stage) {
      case Stage::kIdentify:
        return then(identify_module(), Stage::kReadPackage);
      case Stage::kReadPackage:
        return read_package();
      case Stage::kInspect:
        return inspect_factory_data();
      case Stage::kSaveData:
        return then(back_up() && prepare_module() && can_regenerate(), Stage::kFirmware);
      case Stage::kFirmware:
        return write_firmware() ? after_firmware() : Stage::kEnd;
      case Stage::kRestoreData:
        return then(rebuilds_by_itself() || (restore_cnv() && restore_imei()), Stage::kCustomize);
      case Stage::kRegenerate:
        return then(regenerate(), Stage::kCustomize);
      case Stage::kCustomize:
        return then(customize_and_clean(), Stage::kLwm2mFiles);
      case Stage::kLwm2mFiles:
        return then(write_lwm2m_files(), Stage::kFsFiles);
      case Stage::kFsFiles:
        return then(apply_fs_files(), Stage::kRestart);
      case Stage::kRestart:
        restart_and_check();
        break;
      case Stage::kEnd:
        break;
    }
    return Stage::kEnd;
  }

  static Stage then(bool succeeded, Stage next) { return succeeded ? next : Stage::kEnd; }

  // Records the failure of a step. Always false.
  bool failed(Step step, int cause = 0, const std::string& message = "") {
    if (!message.empty()) logError(message);
    result_ = with_cause(step, cause);
    return false;
  }

  // Judges a worker's result as that of a step.
  bool passed(Step step, int cause, const std::string& message) {
    return cause == 0 || failed(step, cause, message);
  }

  // A step between two lines of progress.
  template <typename Worker>
  bool announced(const std::string& start, Step step, Worker worker, const std::string& message,
                 const std::string& completed) {
    logInfo(start);
    if (!passed(step, worker(), message)) return false;
    logInfo(completed);
    return true;
  }

  const Toc& toc() const { return package_.toc(); }
  Flavor flavor() const { return flavorFromExeName(settings_.program_path); }
  bool in_emergency() const { return settings_.emergencyMode != Emergency::kOff; }
  int wait_until_online() { return waitForOperationalMode(session_, OperationalMode::kOnline); }

  bool module_answers(Step step) {
    const int cause = printStatus(session_);
    if (cause == 0) return true;
    logInfo("modem doesn't answer to diag version number command => it is in a wrong state!");
    return failed(step, cause);
  }

  bool identify_module() {
    if (in_emergency() || settings_.eraseFlash) return true;
    logInfo(">>> get modem status start");
    if (!module_answers(kStatus)) return false;
    const int cause = fwSwitchCommand(session_, SwitchAccess::kGet, fw_switch_, Reset::kNo);
    if (cause != 0 && cause != kSwitchNotSupported) {
      return failed(kStatus, cause, "error during get_fw_switch!");
    }
    logInfo(">>> get modem status end\n");

    std::string model;
    if (!passed(kModelName, modelFromExeName(settings_.program_path, model),
                "error getting model name from WZK exe name...")) {
      return false;
    }
    logInfo(format("model name: [%s]", model.c_str()), 2);
    if (needsForcedCefsRegen(session_, model)) settings_.forceCefsRegen = true;
    return true;
  }

  Stage read_package() {
    const auto [fault, cause] = package_.load(session_.host.own_file(), Package::kInvalidFile);
    if (fault == Package::Fault::kUnreadable) failed(kOwnFile, cause);
    if (fault == Package::Fault::kEmpty) failed(kOwnFileEmpty);
    if (fault == Package::Fault::kBadToc) failed(kTableOfContents, cause);
    if (fault != Package::Fault::kNone) return Stage::kEnd;

    dumpToc(toc());
    if (checkDownloadList(toc())) return Stage::kFsFiles;
    const bool erasing = settings_.eraseFlash || settings_.eraseModemFs || settings_.eraseAppsFs;
    return in_emergency() || erasing ? Stage::kFirmware : Stage::kInspect;
  }

  // Firmware that is too old to be asked has a backup if it has a factory record.
  bool has_cefs_backup(bool record_valid) {
    if (const auto answer = ask_for_cefs_backup(session_)) return *answer;
    bool supported = false;
    isCefsBackupCheckSupported(session_.open_port(Probe::kNo), supported);
    if (supported) return false;
    logInfo(
        "got \"error bad answer\" after check, because command was not supported by this fw "
        "version");
    return record_valid;
  }

  Stage inspect_factory_data() {
    logInfo(">>> check ICO partition start");
    const bool record_valid = checkIcoPartition(session_);
    cefsValid = has_cefs_backup(record_valid);
    logInfo(">>> check ICO partition end");

    const bool icoValid = record_valid || cefsValid;
    if (listCustomizationBundles(toc()) >= 2 && !icoValid) {
      log_error_lines({
          "\n********************************************************************************",
          "* multi SKU WZK require at least a valid ICO partition and CEFS backup!        *",
          "********************************************************************************\n",
      });
      failed(kVariantsNeedIco);
      return Stage::kEnd;
    }
    if (settings_.customize) return Stage::kCustomize;
    return checkTocTypes(toc()) ? Stage::kLwm2mFiles : Stage::kSaveData;
  }

  bool back_up() {
    return announced(
               "\n>>> backup IMEI start", kImeiBackup, [&] { return backupImei(session_, ""); },
               "procedure won't start because WZK cannot backup modem IMEI!",
               ">>> backup IMEI completed\n") &&
           announced(
               ">>> backup CNV start", kCnvBackup,
               [&] { return backupCnv(session_, transitionAllowed); },
               "procedure won't start because WZK cannot backup the CNV!",
               ">>> backup CNV completed\n");
  }

  bool prepare_module() {
    constexpr char kChecked[] = ">>> check modem state end\n";
    logInfo(">>> check modem state start");
    if (const int cause = wait_until_online()) {
      log_info_lines({"module in not online as expected...", kChecked});
      return failed(kOnlineAfterBackups, cause,
                    "CEFS regeneration from standard calib is not available!");
    }
    if (settings_.forceCefsRegen && !force_regeneration()) return false;
    logInfo(kChecked);
    if (settings_.forceCefsRegen) return true;
    return (!cefsValid || restore_factory_default()) && check_after_factory_default();
  }

  void plan_regeneration() {
    logInfo("Trigger modem efs erase after firmware download");
    keepModemFs = false;
  }

  bool force_regeneration() {
    const Flavor ours = flavor();
    if (ours == Flavor::kInvalid) return failed(kForcedRegenFlavor, 0, "Invalid WZK flvaor - 1!");
    if (!supports_defaults(ours)) {
      report_no_defaults_support(ours);
      return failed(kForcedRegenFlavor);
    }
    plan_regeneration();
    return true;
  }

  bool restore_factory_default() {
    logInfo(">>> restore factory default start");
    const int rebuilt = forceEfsRebuild(session_, fw_switch_.index);
    const bool restored =
        rebuilt & kRebuildUnavailable
            ? passed(kFactoryDefault, cefsRestoreCommand(session_), kCefsRestoreFailed)
            : passed(kFactoryDefault, rebuilt, kRebuildFailed);
    if (restored) logInfo(">>> restore factory default end\n");
    return restored;
  }

  // A module that stays offline now has a CEFS backup it cannot run from, and needs a new one.
  bool check_after_factory_default() {
    session_.host.pause(kBootMs);
    logInfo(">>> check modem state (after factory reset) start");
    if (const int cause = wait_until_online()) {
      if (!supports_defaults(flavor())) {
        log_info_lines({
            "*********************************************************************************",
            "* WZK cannot proceed because doen't support the recovery feature for this model *",
            "* SAVE BACKUP FILES                                                             *",
            "* <IMEI>_cnv_backup.bin and <IMEI>_imei_backup.bin                              *",
            "* into a safe location and ask Varlo from support                               *",
            "*********************************************************************************\n",
        });
        return failed(kOnlineAfterFactoryDefault, cause, "Invalid WZK flvaor - 2!");
      }
      plan_regeneration();
    }
    logInfo(">>> check modem state (after factory reset) end\n");
    return true;
  }

  // What a regeneration needs is gathered while the module still has its data.
  bool can_regenerate() {
    if (keepModemFs) return true;
    const Flavor ours = flavor();
    if (!supports_defaults(ours)) {
      return failed(kRegenFlavor, 0, "invalid WZK flavor - should never happen!");
    }
    if (transitionAllowed) {
      return failed(kBackupReadBack, 0, "cannot regenerate CEFS backup without a CNV backup!");
    }
    return passed(kDefaultsExtraction, load_defaults_tables(toc(), ours, defaults_tables_),
                  kExtractionFailed) &&
           passed(kExcludedItems, collectCnvItems(toc(), defaults_tables_.items, excludedItems),
                  kItemsToExcludeFailed) &&
           passed(kExcludedFiles, collectCnvFiles(toc(), defaults_tables_.files, excludedFiles),
                  kFilesToExcludeFailed);
  }

  bool write_firmware() {
    if (!announced(
            ">>> upload programmer start", kSahara,
            [&] { return saharaUpload(session_, toc(), limits_); }, "Error during sahara phase!",
            ">>> upload programmer completed\n")) {
      return false;
    }
    session_.host.pause(kProgrammerStartMs);
    const bool erasing = settings_.eraseModemFs;
    return announced(
        erasing ? ">>> erase modem fs start" : ">>> upload firmware start", kStreaming,
        [&] { return DoStreamDownload(session_, toc(), limits_); }, "Error stream download!",
        erasing ? ">>> erase modem fs completed\n" : ">>> upload firmware completed\n");
  }

  Stage after_firmware() {
    const Emergency emergency = settings_.emergencyMode;
    if (settings_.eraseFlash) return Stage::kEnd;
    if (emergency == Emergency::kDownloadMode && settings_.imei.empty()) return Stage::kCustomize;
    if (emergency == Emergency::kForcedBoot || settings_.eraseAppsFs) return Stage::kEnd;
    if (keepModemFs) return settings_.eraseModemFs ? Stage::kEnd : Stage::kRestoreData;
    // A regeneration takes a second pass, which erases the modem file system.
    return std::exchange(settings_.eraseModemFs, true) ? Stage::kRegenerate : Stage::kFirmware;
  }

  bool rebuilds_by_itself() {
    if (checkIcoPartition(session_)) return true;
    logInfo("ICO Partition seems invalid - then check if there is a valid CEFS backup", 1);
    if (ask_for_cefs_backup(session_).value_or(false)) return true;
    logInfo("ICO Partition is no more valid (or it wasn't from the beginning)", 1);
    return false;
  }

  // In an emergency the backups are those of an earlier run, if there was one.
  bool expects_backup(const std::string& file) const {
    return !in_emergency() || pc_file_exists(file);
  }

  bool restore_cnv() {
    constexpr char kCompleted[] = ">>> restore CNV completed\n";
    if (transitionAllowed) {
      log_info_lines(
          {"restore will be skipped beacuse backup was not possible && this fw transition is "
           "allowed (also without cnv backup)",
           kCompleted});
      return true;
    }
    const std::string file = cnv_backup_name(settings_);
    return !expects_backup(file) ||
           announced(
               "\n>>> restore CNV start", kCnvRestore,
               [&] { return restoreCnvFile(session_, file); },
               "cannot restore CNV! (use backup file to reset it manually)", kCompleted);
  }

  bool restore_imei() {
    logInfo(">>> restore IMEI start");
    const std::string file = imei_backup_name(settings_);
    if (!expects_backup(file)) return true;
    if (!passed(kImeiRestore, restoreImei(session_, file), kImeiNotRestored)) return false;
    logInfo(">>> restore IMEI completed\n");
    return true;
  }

  bool regenerate() {
    session_.host.pause(kBootMs);
    if (!announced(
            ">>> check modem state after modem fs erase start", kModeAfterErase,
            [&] { return waitForOperationalMode(session_, OperationalMode::kAfterFsErase); },
            "should never happen!", ">>> check modem state after modem fs erase end\n")) {
      return false;
    }
    logInfo(">>> regenerate CEFS backup start");
    const std::string defaults = settings_.imei + "_" + kDefaultCnvName;
    const bool regenerated =
        extract_defaults(defaults) &&
        passed(kDefaultsRestore, restoreCnvFile(session_, defaults),
               "cannot restore default CNV!") &&
        passed(kImeiAfterRegen, restoreImei(session_, imei_backup_name(settings_)),
               kImeiNotRestored) &&
        passed(kCefsAfterRegen, cefsBackupCommand(session_), kCefsBackupFailed);
    if (regenerated) logInfo(">>> regenerate CEFS backup end\n");
    return regenerated;
  }

  bool extract_defaults(const std::string& file) {
    Bytes cnvBackupBuffer;
    if (!passed(kBackupReadBack, readPcFile(cnv_backup_name(settings_), cnvBackupBuffer),
                kBackupNotRead)) {
      return false;
    }
    logInfo(">>> start extractDefCnv", 2);
    const int cause =
        extractDefCnv(cnvBackupBuffer, defaults_tables_, {excludedItems, excludedFiles}, file);
    if (cause == 0) logInfo(">>> end extractDefCnv\n", 2);
    return passed(kDefaultsExtraction, cause, kExtractionFailed);
  }

  // Whatever stops a clean-up, it adds 1 to its step's code.
  bool customize_and_clean() {
    return announced(
               ">>> apply customization CNV start", kCustomize,
               [&] { return applySkuCustomization(session_, toc()); },
               "error apply the customization(s)!", ">>> apply customization CNV completed\n") &&
           announced(
               ">>> clean files start", kCleanCoredump,
               [&] { return cleanCoredump(session_) != 0; }, kCoredumpNotCleaned,
               ">>> clean files completed\n") &&
           announced(
               ">>> remove lwm2m.ini file (if present) start", kCleanLwm2m,
               [&] { return cleanLwm2m(session_) != 0; }, "cannot clear previous lwm2m.ini!",
               ">>> remove lwm2m.ini file (if present) completed\n");
  }

  bool write_lwm2m_files() {
    for (const WzkElement& file : toc().of_type(ElementType::kLwm2mFile)) {
      const char* const path = file.path.c_str();
      if (!announced(
              format(">>> program %s start", path), kLwm2mFile,
              [&] { return writeFileToModule(session_, file.data, path, Fs::kApps, Reset::kYes); },
              format("cannot write %s to modem!", path),
              format(">>> program %s completed\n", path))) {
        return false;
      }
    }
    return true;
  }

  bool apply_fs_files() {
    logInfo(">>> fs files start");
    for (const WzkElement& element : toc().of_type(ElementType::kFsFile)) {
      if (!apply_fs_file(element)) return false;
    }
    logInfo(">>> fs files completed\n");
    return true;
  }

  bool apply_fs_file(const WzkElement& element) {
    const bool erase = element.is_erase_entry();
    if (!erase && element.name != "AFS" && element.name != "FS") return failed(kFsTarget);
    const Fs fs = element.name.ends_with("AFS") ? Fs::kApps : Fs::kModem;
    const auto line = [&](const char* pattern) {
      return format(pattern, element.path.c_str(), element.name.c_str());
    };

    logInfo(line(erase ? "Erase %s into %s" : "Writing %s into %s"));
    const int cause = erase
                          ? eraseFolder(session_, element.path, fs)
                          : writeFileToModule(session_, element.data, element.path, fs, Reset::kNo);
    if (cause == 0) return true;
    print(line(erase ? "cannot erase file %s into %s!\n" : "cannot write file %s into %s!\n"));
    return failed(erase ? kFsErase : kFsWrite, cause);
  }

  void restart_and_check() {
    if (!passed(kFinalReboot, rebootModule(session_), kRebootFailed)) return;
    session_.host.pause(kBootMs);
    if (!announced(
            ">>> check modem state start", kOnlineAtEnd, [&] { return wait_until_online(); },
            "modem is not online after reboot!", ">>> check modem state end\n")) {
      return;
    }
    logInfo(">>> try to communicate with modem after the whole procedure...");
    if (module_answers(kFinalStatus)) logInfo("module is up & running");
  }

  Session& session_;
  Settings& settings_;
  Package package_;
  int result_ = 0;

  FwSwitch fw_switch_;  // As it stood at the start.
  DownloadLimits limits_;
  bool cefsValid = false;
  bool transitionAllowed = false;  // There is no CNV backup, and none is needed.
  bool keepModemFs = true;         // Otherwise it is erased and regenerated from the backup.
  CnvSelection defaults_tables_;
  ItemList excludedItems;
  PathList excludedFiles;
};

}  // namespace

int installPackage(Session& session) {
  const Timer timer(session.host);
  log_info_lines({session.settings.program_path.c_str(), ""});
  const int result = Installation(session).run();
  printDuration("Global duration", timer.timerElapsed());
  return result;
}

}  // namespace wzk
