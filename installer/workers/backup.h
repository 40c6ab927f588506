// Saving and restoring what makes a module unique: its IMEI, its CNV and its CEFS backup.
// Each worker is one Operation; see there for the two kinds of result code.
#pragma once

#include "installer/workers/operation.h"

namespace wzk {

constexpr char kCefsBackupFailed[] = "error during cefs backup!";
constexpr char kCefsRestoreFailed[] = "error during cefs restore!";

// In the working folder. These names always hold the newest good backup.
std::string imei_backup_name(const Settings& settings);
std::string cnv_backup_name(const Settings& settings);

// Also sets the `imei` setting. An empty file name stands for the usual one. Composite.
int backupImei(Session& session, const std::string& file);
// Composite.
int restoreImei(Session& session, const std::string& file);

// Under the usual name. Succeeds without a file, and sets `transitionAllowed`, when the module's
// firmware cannot back up and the installation needs no backup. Composite.
int backupCnv(Session& session, bool& transitionAllowed);
// Plain.
int cnvBackupCommand(Session& session, const std::string& file);

// Composite.
int restoreCnvFile(Session& session, const std::string& file);
// Plain.
int restoreCnvBuffer(Session& session, ByteSpan cnv, Reset reset);

// Saves an NV item as "NUMBER.bin", or a module file as "NAME.bin". Plain.
int readNv(Session& session, const std::string& id_or_path, Fs fs);

// Composite.
int cefsBackupCommand(Session& session);
int cefsRestoreCommand(Session& session);

// Leaves a CNV backup in the module's own file system. Plain.
int custBackupCommand(Session& session, Reset reset);

}  // namespace wzk
