#include "installer/install/result_file.h"

#include "devkit/os/program.h"
#include "installer/base/pc_file.h"
#include "installer/install/procedure.h"

namespace wzk {
namespace {

constexpr char kPressAKey[] = " - press any key to close the application";
constexpr int kFirstSuffix = 2;

// Each run keeps a record of its own: a name that another run took gets a number. The name is
// claimed by creating its file, so runs in one folder at one minute cannot pick the same one.
// When a name cannot be claimed and nothing holds it, the folder takes no file: writing the record
// then tells so.
std::string claimed_name(const std::string& stem) {
  std::string name = stem + ".log";
  for (int number = kFirstSuffix;
       !devkit::os::claim_new_file(name) && devkit::os::path_exists(name); ++number) {
    name = format("%s_%d.log", stem.c_str(), number);
  }
  return name;
}

bool warn(const char* pattern, const std::string& file) {
  logError(format(pattern, file.c_str()));
  return false;
}

// Both return true when the log has nothing to tell that the result file does not.
bool write_pass_file(const std::string& name) {
  return writePcFile(bytes_of("PASS,0\n"), name) == 0 ||
         warn(">>> WARNING: unable to create PASS log file (%s)", name);
}

bool write_fail_file(const std::string& name, int result, const std::string& log_file) {
  Bytes log;
  const bool log_exists = pc_file_exists(log_file);
  const bool log_read = log_exists && readPcFile(log_file, log) == 0;
  const Packet content = Packet().text(format("FAIL,0x%08X\n\n", result)).raw(log);
  if (writePcFile(content.bytes(), name) != 0) {
    return warn(">>> WARNING: unable to create FAIL log file (%s)", name);
  }
  if (!log_exists) return warn(">>> WARNING: missing complete log file (%s)", log_file);
  return log_read || warn(">>> WARNING: unable to read log file (%s) content", log_file);
}

void show_recovery_notice() {
  log_info_lines({
      "********************************************************************************",
      "* The module has benn successfully recovered!                                  *",
      "* REMOVE the USB_FORCED_BOOT jumper and customize the module with the          *",
      "* following command                                                            *",
      "* <wzk_name>.exe customize                                                     *",
      "********************************************************************************",
  });
}

}  // namespace

int install_and_report(Session& session) {
  const Settings& settings = session.settings;
  const auto start = session.host.local_time();
  const std::string stamp =
      format("%04d%02d%02d_%02d%02d", start.year, start.month, start.day, start.hour, start.minute);
  const int result = installPackage(session);

  if (result == 0 && settings.emergencyMode == Emergency::kForcedBoot) show_recovery_notice();
  const std::string name =
      claimed_name(settings.imei.empty() ? format("dbgLog_%s", stamp.c_str())
                                         : format("%s_%s", settings.imei.c_str(), stamp.c_str()));
  logInfo(name);
  const std::string verdict = result == 0 ? ">>> Done" : format(">>> ERROR (0x%08X)", result);
  logInfo(settings.commandGiven ? verdict : verdict + kPressAKey);
  session.close_port();

  const bool recorded =
      result == 0 ? write_pass_file(name) : write_fail_file(name, result, settings.logFileName);
  if (recorded) {
    if (!settings.preserveLog) remove_pc_file(settings.logFileName);
    if (!settings.commandGiven) session.host.wait_for_key();
  }
  return result;
}

}  // namespace wzk
