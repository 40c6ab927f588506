// Commands about the module itself.

#include "atp/commands/basic_commands.h"
#include "atp/parser/atptask.h"
#include "atp/util/atu.h"
#include "fota/backup/kvax_backup.h"
#include "kvax/info/info.h"
#include "util/text.h"

namespace {

constexpr uint8_t kBackupOff = 0;
constexpr uint8_t kBackupOn = 1;

// The backup service: a handle without callback is opened for each use and closed again.
bool read_backup_flag(uint8_t* enabled) {
  KVAX_BACKUP_HANDLE handle = nullptr;
  if (kvax_backup_init(&handle, nullptr, nullptr) != 1) return false;
  const bool read = kvax_backup_get_enable(handle, enabled) == 1;
  kvax_backup_deinit(handle);
  return read;
}

bool write_backup_flag(uint8_t enabled) {
  KVAX_BACKUP_HANDLE handle = nullptr;
  if (kvax_backup_init(&handle, nullptr, nullptr) != 1) return false;
  const bool written = kvax_backup_enable(handle, enabled) == 1;
  kvax_backup_deinit(handle);
  return written;
}

constinit atp::BackupSwitch backup_switch{read_backup_flag, write_backup_flag};

std::optional<uint8_t> wanted_backup(atp::Command command) {
  const std::string_view item = command.item(0);
  if (item.empty() || !atu_is_digit_or_empty(item)) return std::nullopt;
  const auto value = util::parse_number<uint8_t>(item);
  if (value != kBackupOff && value != kBackupOn) return std::nullopt;
  return value;
}

atp::Result atm2mBACKUPCallback(atp::Command command) {
  switch (command.type()) {
    case KVAX_ATP_CMD_SET: {
      const auto wanted = wanted_backup(command);
      if (!wanted) return atp::kNotSupported;
      return backup_switch.write && backup_switch.write(*wanted) ? atp::kOk : atp::kError;
    }
    case KVAX_ATP_CMD_READ: {
      uint8_t enabled = 0;
      if (!backup_switch.read || !backup_switch.read(&enabled)) return atp::kNotSupported;
      return command.replyf("#M2MBACKUP: %d", enabled) ? atp::kOk : atp::kNotSupported;
    }
    case KVAX_ATP_CMD_TEST:
      command.reply("#M2MBACKUP: (0,1)");
      return atp::kOk;
    default:
      return atp::kNotSupported;
  }
}

atp::Result atm2mTIDCallback(atp::Command command) {
  if (command.type() == KVAX_ATP_CMD_TEST) return atp::kOk;
  if (command.type() != KVAX_ATP_CMD_EXEC) return atp::kNotSupported;
  const auto tid = kvax::info_text(KVAX_INFO_TID_AND_TYPE);
  return tid && command.replyf("#TID: %s", tid->c_str()) ? atp::kOk : atp::kNotSupported;
}

// The module, named by its table of commands.
constexpr atp::AtCommand atm2m[] = {
    {"#M2MBACKUP", atm2mBACKUPCallback},
    {"#TID", atm2mTIDCallback},
};

}  // namespace

void atp::set_backup_switch(const BackupSwitch& backup) { backup_switch = backup; }

void app_init_atm2m() { atp::start_module(atm2m); }
