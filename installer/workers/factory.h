// The factory partition (ICO) and what lives there: the factory record, the CEFS backup, the
// customisation backups, and the firmware switch that chooses among those.
#pragma once

#include "installer/workers/operation.h"

namespace wzk {

constexpr char kInvalidMagic[] = "Invalid magic number!";
constexpr char kRebuildFailed[] = "error during force efs rebuild!";

struct IcoRecord {
  Bytes bytes;

  bool has_magic() const;
  ByteSpan serial() const;
  std::string code() const;
};

// Plain.
int readIcoPartition(Session& session, IcoRecord& record);

// True for a record that the factory has filled in for this very unit.
bool checkIcoPartition(Session& session);

// 0, or 1 for any failure.
int checkCefsBackup(Session& session, Reset reset, bool& valid);

// Without a reset. Nothing when the module could not say, after logging what is assumed then.
std::optional<bool> ask_for_cefs_backup(Session& session);

struct FwSwitch {
  uint8_t index = 0;
  uint8_t config = 1;
};

enum class SwitchAccess { kGet, kSet };
constexpr int kSwitchNotSupported = -10;

// `position` is sent, and replaced by the module's. Plain.
int fwSwitchCommand(Session& session, SwitchAccess access, FwSwitch& position, Reset reset);

// Makes the module rebuild its file system from the CEFS backup and one customisation. A result
// with this bit means that it cannot, and that the caller should take the older way.
constexpr int kRebuildUnavailable = 0x400;
int forceEfsRebuild(Session& session, uint8_t switch_index);

// On the open port. Plain.
int eraseCustBackup(Session& session, uint8_t id);

}  // namespace wzk
