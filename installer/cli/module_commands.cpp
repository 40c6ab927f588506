// Commands about the module's state and its factory partition.
#include "installer/cli/handlers.h"
#include "installer/module/at_port.h"
#include "installer/module/state.h"
#include "installer/workers/factory.h"

namespace wzk::command {
namespace {

constexpr char kNotReset[] = "cannot set reset!";

// These numbers choose what is erased or rebuilt, so a slip of the hand must not pass for 0.
std::optional<uint8_t> byte_argument(const std::string& text) {
  if (const auto value = whole_number(text, UINT8_MAX)) return static_cast<uint8_t>(*value);
  logError(format("argv[2] is supposed to be an integer value, not [%s]", text.c_str()));
  return std::nullopt;
}

}  // namespace

bool take_offline(Session& session) {
  constexpr uint32_t kSettleMs = 2000;
  if (setOfflineMode(session.wait_for_port()) != 0) {
    logError(kNotOffline);
    return false;
  }
  session.host.pause(kSettleMs);
  return true;
}

int reboot(Session& session, const Arguments&) {
  if (!take_offline(session)) return -1;
  return resetModem(session, ModeChange::kReset) == 0 ? 0 : fail(-2, kNotReset);
}

int status(Session& session, const Arguments&) { return printStatus(session); }

int version(Session& session, const Arguments&) {
  printStatus(session);
  return printVersion(session);
}

int get_flash_data(Session& session, const Arguments&) {
  printStatus(session);
  return getFlashData(session);
}

int esn(Session& session, const Arguments&) {
  constexpr int kStateReads = 5;
  constexpr uint32_t kIntervalMs = 1000;
  const PortCloser closer(session);
  Channel* const channel = session.wait_for_port();
  OperationalMode mode{};
  int result = DiagStateInfo(channel, mode);
  const auto go_offline = [&] { return DiagModeChange(channel, ModeChange::kOffline); };
  if (retry_while_booting(session.host, go_offline) != 0) return fail(-1, kModeChangeFailed);
  for (int read = 0; read < kStateReads; ++read) {
    if (read > 0) session.host.pause(kIntervalMs);
    result = DiagStateInfo(channel, mode);
  }
  return result;
}

int get_ico_usn(Session& session, const Arguments&) {
  IcoRecord record;
  if (readIcoPartition(session, record) != 0) return -1;
  if (!record.has_magic()) return fail(-2, kInvalidMagic);
  std::string line = "ICO USN: 0x";
  for (const uint8_t byte : record.serial()) line += format("%02X", byte);
  logInfo(line);
  return 0;
}

int discover_ports(Session& session, const Arguments&) {
  const auto listing = session.host.list_usb_devices();
  int index = 0;
  for (const auto& device : listing.devices) {
    print(format("[%d] SPDRP_DEVICEDESC: [%s]", index++, device.description.c_str()));
    print(device.port ? format(" --> Port: %s\n", device.port->c_str()) : "\n");
  }
  return report_listing_fault(listing);
}

int get_fw_switch(Session& session, const Arguments&) {
  logInfo("get_fw_switch start");
  FwSwitch position;
  if (fwSwitchCommand(session, SwitchAccess::kGet, position, Reset::kNo) != 0) {
    return fail(-1, "error during get_fw_switch!");
  }
  logInfo(format("#FWSWITCH: %d,%d", position.index, position.config));
  logInfo("get_fw_switch completed");
  return 0;
}

int set_fw_switch(Session& session, const Arguments& arguments) {
  logInfo("set_fw_switch start");
  if (arguments.empty()) return fail(-2, "unsufficient arguments");
  const auto index = byte_argument(arguments[0]);
  if (!index) return -1;
  FwSwitch position{.index = *index};
  if (fwSwitchCommand(session, SwitchAccess::kSet, position, Reset::kYes) != 0) {
    return fail(-1,
                format("error during set_fw_switch! (%d, %d)", position.index, position.config));
  }
  logInfo("set_fw_switch completed");
  return 0;
}

int force_efs_rebuild(Session& session, const Arguments& arguments) {
  logInfo("\n>>> force_efs_rebuild start");
  if (arguments.empty()) return fail(-1, "missing parameter!");
  const auto index = byte_argument(arguments[0]);
  if (!index) return -2;

  Channel* const channel = session.wait_for_port();
  if (setOfflineMode(channel) != 0) return fail(-2, kNotOffline);
  const int rebuilt = DiagForceEfsRebuild(channel, *index);
  logInfo(format("tmpRet: %d", rebuilt));
  // After a refusal too, or the module would stay offline.
  if (resetModem(session, ModeChange::kReset) != 0) return fail(-3, kNotReset);
  if (rebuilt != 0) return fail(-3, kRebuildFailed);
  session.close_port();
  logInfo(">>> force_efs_rebuild completed with success!\n");
  return 0;
}

int erase_cust_backup(Session& session, const Arguments& arguments) {
  const auto id = arguments.empty() ? kAllCustBackups : byte_argument(arguments[0]);
  if (!id) return -1;
  logInfo(arguments.empty() ? "erase all customizations backups" : format("erase cust id %d", *id));
  if (!take_offline(session)) return -1;
  return eraseCustBackup(session, *id) == 0 ? 0 : fail(-1, "Error erasing customization backup!");
}

}  // namespace wzk::command
