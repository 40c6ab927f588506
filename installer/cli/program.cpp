#include "installer/cli/program.h"

#include "installer/base/pc_file.h"
#include "installer/cli/handlers.h"
#include "installer/install/result_file.h"

namespace wzk {
namespace {

using namespace command;

constexpr char kProgramVersion[] = "1.33";
constexpr char devkitVersion[] = "2.0.78";

Handler help;

int install(Session& session, const Arguments&) { return install_and_report(session); }

int customize(Session& session, const Arguments&) {
  session.settings.customize = true;
  return install_and_report(session);
}

constexpr struct {
  const char* word;
  Handler* handler;
  const char* arguments;
  const char* purpose;
} kCommands[] = {
    {"-h", help, "", "show this list"},
    {"wzk", install, "", "install the package (the default)"},
    {"customize", customize, "", "the same, without the firmware"},
    {"sku_cstm", sku_cstm, "", "only apply the customisation bundles"},

    {"status", status, "", "see whether the module answers"},
    {"version", version, "", "show its firmware version"},
    {"get_flash_data", get_flash_data, "", "show its flash geometry"},
    {"get_ico_usn", get_ico_usn, "", "show its unit serial number"},
    {"esn", esn, "", "take it offline and watch its mode"},
    {"reboot", reboot, "", "restart it"},
    {"discover_ports", discover_ports, "", "list the PC's USB devices"},

    {"cnv_backup", cnv_backup, "FILE", "save the calibration and configuration"},
    {"cnv_restore", cnv_restore, "FILE", "restore them"},
    {"get_imei", get_imei, "FILE", "save the IMEI"},
    {"set_imei", set_imei, "FILE", "restore it"},
    {"read_nv", read_nv, "ID|PATH 0|1", "save an NV item, or a modem (0) or apps (1) file"},
    {"list_nv_items", list_nv_items, "", "list the NV items that are set"},
    {"cefs_backup", cefs_backup, "", "make the modem's files its factory state"},
    {"cefs_restore", cefs_restore, "", "go back to that state"},
    {"check_cefs_backup", check_cefs_backup, "", "see whether there is one"},
    {"force_efs_rebuild", force_efs_rebuild, "INDEX", "rebuild the modem's files for a variant"},
    {"get_fw_switch", get_fw_switch, "", "show the firmware variant"},
    {"set_fw_switch", set_fw_switch, "INDEX", "choose it"},
    {"cust_backup", cust_backup, "", "leave a CNV backup on the module"},
    {"dump_cust", dump_cust, "", "save the variant's stored customisation"},
    {"erase_cust_backup", erase_cust_backup, "[ID]", "erase one of those, or all"},

    {"test", test, "FOLDER modem_fs|apps_fs", "list a folder"},
    {"list_folder", list_folder, "FOLDER modem_fs|apps_fs", "list a tree (with debug=1)"},
    {"erase_folder", erase_folder, "FOLDER modem_fs|apps_fs", "erase a tree or a file"},
    {"check_modem_fs", check_modem_fs, "", "look for damaged entries"},
    {"write_file", write_file, "PC_FILE FILE [reboot]", "write an application file"},
    {"read_file", read_file, "FILE PC_FILE [reboot]", "read one"},
    {"write_file_ext", write_file_ext, "PC_FILE modem|apps", "write a file under its own path"},
    {"qz_inject", qz_inject, "PC_FILE [reboot]", "write core/file_load"},
    {"clean_lwm2m", clean_lwm2m, "", "delete the LWM2M files"},
    {"clean_coredump", clean_coredump, "", "delete the core-dump settings"},

    {"get_wzk_info", get_wzk_info, "", "show this program's flavour and model"},
    {"dump_toc", dump_toc, "", "list its package"},
    {"get_cust_info", get_cust_info, "", "show its customisation bundles"},
    {"cnv_dump", cnv_dump, "FILE", "show a CNV file"},
    {"extract_defaults_from_cnv", extract_defaults_from_cnv, "FILE",
     "reduce a backup to default_cnv.bin"},
};

void printUsage() {
  print("\nUsage:\n\n");
  print("  See Varlo R&D Wiki\n\n");
}

int help(Session&, const Arguments&) {
  printUsage();
  print("Commands:\n");
  for (const auto& row : kCommands) {
    const std::string call = format("%s %s", row.word, row.arguments);
    print(format("  %-37s %s\n", call.c_str(), row.purpose));
  }
  print("\nOptions, after the command:\n");
  print_options();
  print(format("\nThe environment variable %s sets the service programming code.\n", kSpcVariable));
  return 0;
}

bool read_command_line(Session& session, std::span<const std::string> words, Arguments& arguments) {
  Settings& settings = session.settings;
  if (!words.empty()) settings.program_path = words[0];
  if (words.size() > 1) {
    settings.commandWord = words[1];
    settings.commandGiven = !words[1].empty();
    if (parseOptions(words.subspan(2), settings, arguments) != 0) return false;
  }
  return read_service_programming_code(session.host, settings) == 0;
}

void print_banner() {
  print("------------------------------\n");
  print(format("  RK520 WZK %s - WQJ %s\n", kProgramVersion, devkitVersion));
  print("------------------------------\n\n");
}

}  // namespace

int run_program(Host& host, std::span<const std::string> command_line) {
  Session session(host);
  const Settings& settings = session.settings;
  remove_pc_file(settings.logFileName);
  Arguments arguments;
  if (!read_command_line(session, command_line, arguments)) return fail(-1, "invalid arguments!");

  set_console_level(settings.debugLevel);
  remove_pc_file(settings.logFileName);
  host.startReporter(settings.logFileName);
  print_banner();

  for (const auto& row : kCommands) {
    if (settings.commandWord != row.word) continue;
    // A command that takes no arguments would let a mistyped flag pass unseen.
    if (*row.arguments == '\0' && !arguments.empty()) {
      return fail(-1, format("unknown option %s", arguments.front().c_str()));
    }
    return row.handler(session, arguments);
  }
  print(format("  *** action %s NOT supported! ***\n", settings.commandWord.c_str()));
  printUsage();
  return -1;
}

}  // namespace wzk
