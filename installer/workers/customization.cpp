#include "installer/workers/customization.h"

#include "installer/module/state.h"
#include "installer/workers/backup.h"
#include "installer/workers/factory.h"
#include "installer/workers/files.h"

namespace wzk {
namespace {

enum CustomizationError {
  kNoIco = 0x200,
  kSwitchUnreadable = 0x300,
  kNoBundle = 0x400,
  kSlotNotSelected = 0x500,
  kBundleNotWritten = 0x600,
  kBundleNotStored = 0x700,
  kBundleNotDeleted = 0x800,
  kBundleNotRestored = 0x900,
  kNotRestarted = 0xA00,
  kSwitchLost = 0xB00,
  kSwitchNotMoved = 0xC00,
  kSwitchNotRestored = 0xD00,
};

class Customization {
 public:
  Customization(Session& session, const Toc& toc)
      : session_(session), toc_(toc), bundles_(listCustomizationBundles(toc)) {}

  int run() {
    print(
        format(has_variants() ? "WZK SKU - variants %d\n" : "WZK standard (only one variant) %d\n",
               bundles_));
    const bool record_valid = checkIcoPartition(session_);
    const bool icoValid = ask_for_cefs_backup(session_).value_or(false) || record_valid;
    if (has_variants()) {
      if (!icoValid) return fail(kNoIco, "Invalid ICO partition!\n");
      if (const int cause = read_switch()) return with_cause(kSwitchUnreadable, cause);
      savedSwitchIndex = position_.index;
    }

    for (int index = 0; index < bundles_; ++index) {
      logInfo(format("\n * Applying customization: %d\n", index));
      const WzkElement* const bundle = getCustomizationBundle(toc_, index);
      if (!bundle) return kNoBundle;
      if (bundle->is_empty_bundle()) {
        logInfo(format("cstmIndex[%d] conains an empty customization bundle, so move to the next!",
                       index));
        continue;
      }
      if (const int result = select_slot(index)) return result;
      if (!icoValid) return restore_directly(*bundle);
      if (const int result = store(*bundle)) return result;
    }
    return activate();
  }

 private:
  bool has_variants() const { return bundles_ >= 2; }

  int read_switch() { return fwSwitchCommand(session_, SwitchAccess::kGet, position_, Reset::kNo); }

  int set_switch(int index, Reset reset) {
    position_.index = static_cast<uint8_t>(index);
    return fwSwitchCommand(session_, SwitchAccess::kSet, position_, reset);
  }

  int select_slot(int index) {
    if (index == 0 && savedSwitchIndex == 0) return 0;
    const int cause = set_switch(index, Reset::kNo);
    return cause == 0 ? 0 : with_cause(kSlotNotSelected, cause);
  }

  int restore_directly(const WzkElement& bundle) {
    const int cause = restoreCnvBuffer(session_, bundle.data, Reset::kYes);
    return cause == 0 ? 0 : with_cause(kBundleNotRestored, cause);
  }

  int store(const WzkElement& bundle) {
    constexpr char kNotWritten[] = "cannot write cust cnv to modem fs!";
    if (const int cause =
            writeFileToModule(session_, bundle.data, bundle.path, Fs::kModem, Reset::kNo)) {
      return fail(with_cause(kBundleNotWritten, cause), kNotWritten);
    }
    Channel* const channel = session_.open_port();
    if (const int cause = DiagWriteCustBackup(channel, bundle.path)) {
      return fail(with_cause(kBundleNotStored, cause), kNotWritten);
    }
    if (const int cause = deleteModuleFile(channel, bundle.path, Fs::kModem)) {
      return fail(with_cause(kBundleNotDeleted, cause), unlink_failure(bundle.path));
    }
    logInfo("Customization backup in ICO partition has been updated");
    return 0;
  }

  // Makes the module run the variant it had, from its new bundle.
  int activate() {
    if (const int cause = rebootModule(session_)) {
      return fail(with_cause(kNotRestarted, cause), kRebootFailed);
    }
    const int rebuilt = forceEfsRebuild(session_, savedSwitchIndex);
    if (rebuilt == 0) return 0;
    if (!(rebuilt & kRebuildUnavailable)) return fail(kNotRestarted - rebuilt, kRebuildFailed);
    return rebuild_by_switching();
  }

  // Older firmware rebuilds only when the switch moves, so it must come back from elsewhere.
  int rebuild_by_switching() {
    constexpr int kAttempts = 3;
    int cause = read_switch();
    for (int attempt = 1; cause != 0 && attempt < kAttempts; ++attempt) cause = read_switch();
    if (cause != 0) {
      return fail(with_cause(kSwitchLost, cause),
                  "cannot get fwswitch after applying customizaztions!");
    }
    const bool already_there = bundles_ == savedSwitchIndex + 1;
    if (already_there) cause = set_switch(has_variants() ? 0 : 1, Reset::kYes);
    if (cause != 0) {
      return fail(with_cause(kSwitchNotMoved, cause), "cannot restore a good fw switch!");
    }
    cause = set_switch(savedSwitchIndex, Reset::kYes);
    if (cause == 0) return 0;
    return fail(with_cause(kSwitchNotRestored, cause), "cannot restore the original fw switch!");
  }

  Session& session_;
  const Toc& toc_;
  int bundles_;
  FwSwitch position_;
  uint8_t savedSwitchIndex = 0;
};

}  // namespace

int applySkuCustomization(Session& session, const Toc& toc) {
  return Customization(session, toc).run();
}

}  // namespace wzk
