#include "installer/module/versions.h"

#include "installer/module/state.h"

namespace wzk {
namespace {

constexpr int kChipsetMajor = 30;

bool may_be_installed_without_backup(const FirmwareVersion& version) {
  return version.maj == kChipsetMajor && version.min == 0 && version.sub == 1 &&
         (version.beta == 15 || version.beta == 16 || version.beta == 18);
}

bool cannot_back_up(const std::string& version) {
  return contains(version, "30.00.") &&
         (contains(version, "1-B015") || contains(version, "1-B016"));
}

bool decide(bool decision, const char* reason, int level) {
  logInfo(reason, level);
  return decision;
}

}  // namespace

std::optional<FirmwareVersion> log_version(const std::string& text, int level) {
  logInfo("Ver: " + text, level);
  const auto version = parseCgmrVersion(text);
  if (version) {
    logInfo(format("maj: %02d - min: %02d - sub: %03d - build: %03d", version->maj, version->min,
                   version->sub, version->beta),
            level);
  }
  return version;
}

bool needsForcedCefsRegen(Session& session, const std::string& model) {
  constexpr int kFirstSoundSub = 3;
  if (model != "RK520C1_NV_30") return false;

  std::string text;
  if (DiagModemVersion(session.wait_for_port(0), text) != 0) {
    return decide(true, "error getting version! => force CEFS regen", 0);
  }
  const auto version = log_version(text, 2);
  if (!version) return decide(true, "error getting version numbers! => force CEFS regen", 0);
  if (version->sub < kFirstSoundSub) {
    return decide(true, "sub is less than 3 => force CEFS regen", 2);
  }
  return decide(false, "sub is greater than 3 => NO NEED to force CEFS regen", 2);
}

int isCefsBackupCheckSupported(Channel* channel, bool& supported) {
  // The check came with these betas of sub-version 2, and is in every release after it.
  constexpr int kIntroducingSub = 2;
  constexpr int kFirstBeta = 119;
  constexpr int kLastBeta = 198;

  supported = false;
  if (!channel) return kNoChannel;
  std::string text;
  if (DiagModemVersion(channel, text) != 0) return fail(-3, kNoVersion);
  const auto version = parseCgmrVersion(text);
  if (!version) return fail(-4, kNoVersionNumbers);
  const auto [maj, min, sub, beta] = *version;
  logInfo(format("maj: %02d - min: %02d - sub: %03d - beta: %03d", maj, min, sub, beta), 2);
  if (maj != kChipsetMajor) return fail(-5, "chipset not supported!");
  supported =
      sub > kIntroducingSub || (sub == kIntroducingSub && beta >= kFirstBeta && beta <= kLastBeta);
  return 0;
}

int checkTransitionWithoutBackup(Channel* channel, const std::string& package_name, bool& allowed) {
  allowed = false;
  if (!channel) return kNoChannel;
  std::string current;
  if (DiagModemVersion(channel, current) != 0) return fail(-2, kNoVersion);
  const auto destination = parseCgmrVersion(file_name_of(package_name));
  if (!destination) return fail(-3, "error extracting version from WZK name!");
  logInfo(format("dest ver: maj -> %d min -> %d sub -> %d beta -> %d", destination->maj,
                 destination->min, destination->sub, destination->beta));

  const std::string target = version_from_exe_name(package_name);
  allowed = may_be_installed_without_backup(*destination) && cannot_back_up(current);
  if (allowed) {
    logInfo(format("Transition from %s to %s is allowed without cnv backup...", current.c_str(),
                   target.c_str()));
  } else {
    logError(format("Transition from %s to %s is NOT allowed without cnv backup!", current.c_str(),
                    target.c_str()));
  }
  return 0;
}

}  // namespace wzk
