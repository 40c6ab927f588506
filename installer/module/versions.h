// Decisions that depend on the firmware the module runs now.
#pragma once

#include "installer/module/session.h"
#include "installer/package/names.h"

namespace wzk {

// Logs a version text and its numbers.
std::optional<FirmwareVersion> log_version(const std::string& text, int level);

// Early firmware of one model wrote CEFS backups that must not be kept.
bool needsForcedCefsRegen(Session& session, const std::string& model);

// 0; -3 no version, -4 not understood, -5 another chipset.
int isCefsBackupCheckSupported(Channel* channel, bool& supported);

// Two early releases cannot back up their CNV, and may be replaced by their neighbours without.
// 0; -2 no version from the module, -3 none in the package's name.
int checkTransitionWithoutBackup(Channel* channel, const std::string& package_name, bool& allowed);

}  // namespace wzk
