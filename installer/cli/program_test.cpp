// Whole runs, from the command line to what the fake module holds afterwards.
#include "installer/cli/program.h"

#include "installer/cli/options.h"
#include "installer/testing/fixture.h"

namespace wzk::testing {
namespace {

using enum ElementType;

const std::string kImei = "351234567890124";
const std::string kResultFile = kImei + "_20310405_0607.log";
const std::string kCnvBackup = kImei + "_cnv_backup.bin";
const Bytes kImeiItem =
    Packet().padded(Bytes{8, 0x3A, 0x15, 0x32, 0x54, 0x76, 0x98, 0x10, 0x42}, 128).bytes();
const NvItems kNv = {{1, {1}}, {24, {24}}, {550, kImeiItem}, {7000, awkward_bytes(128)}};

Bytes maker_answer(uint8_t command, uint32_t status) {
  return Packet().u8(0x80).u8(0x37).le16(command).le32(status).le16(0).le16(1).bytes();
}

class ProgramTest : public InstallerTest {
 protected:
  ProgramTest() {
    module.nv = kNv;
    module.programmer_size = 100;
    carry({});
  }

  void carry(std::vector<SampleElement> more) {
    more.insert(more.begin(), {{kProgrammer, awkward_bytes(100)},
                               {kPartitionTable, Bytes(2048, 1)},
                               {kPartitionImage, image, "0:APPS"}});
    // Without the flash's page size, which an emergency does not ask for, the table must be small.
    if (small_table) more[1].data.resize(1024);
    writePcFile(make_package(more), host.own_file());
  }

  void give_factory_record() {
    module.ico = Packet().le16(0xFEDC).padded({}, 5).text("~}SERIAL").bytes();
  }

  int run(std::vector<std::string> words) {
    words.insert(words.begin(), name);
    host.console.clear();
    return run_program(host, words);
  }

  std::string name = "RK520C1_WW_30.00.703_RK520-M2M_WZK_V1";
  const Bytes image = awkward_bytes(2500);
  bool small_table = false;
};

TEST_F(ProgramTest, OptionsAreTakenOutOfTheArguments) {
  const Arguments words = {
      "debug=3",      "first",           "debug=9",     "./a=b",       "port=COM9",
      "preserve_log", "erase_flash.bin", "timeout=250", "emergency=2", "IMEI=123456789012345678"};
  Settings settings;
  Arguments arguments;
  ASSERT_EQ(parseOptions(words, settings, arguments), 0);
  EXPECT_THAT(arguments, ElementsAre("first", "./a=b", "erase_flash.bin"));
  EXPECT_EQ(settings.debugLevel, 3);
  EXPECT_EQ(settings.diagPortName, "COM9");
  EXPECT_EQ(settings.timeoutMs, 250u);
  EXPECT_EQ(settings.emergencyMode, Emergency::kForcedBoot);
  EXPECT_EQ(settings.imei, "123456789012345");
  EXPECT_TRUE(settings.preserveLog && settings.eraseFlash);
}

TEST_F(ProgramTest, WrongCallsNeverReachTheModule) {
  writePcFile(Bytes(8), "short");
  host.missing_port = "/no/such/port";
  host.no_port = "/dev/null";
  const struct {
    Arguments words;
    int code;
    const char* text;
  } cases[] = {
      {{"foo"}, -1, "*** action foo NOT supported! ***\n\nUsage:"},
      {{"-h"}, 0, "extract_defaults_from_cnv FILE"},
      {{"status", "timeout=soon"}, -1, "(soon)!\ninvalid arguments!"},
      {{"status", "timeout=30s"}, -1, "(30s)!\ninvalid arguments!"},
      {{"wzk", "emergency=3"}, -1, "emergency=3: the value is 1 or 2\ninvalid arguments!"},
      {{"wzk", "emergency="}, -1, "emergency=: the value is 1 or 2\ninvalid arguments!"},
      {{"status", "log_file=" + std::string(1024, 'l')}, -1, "too long!!!"},
      {{"set_fw_switch", "port=COM5"}, -2, "unsufficient arguments"},
      {{"erase_cust_backup", "five"}, -1, "supposed to be an integer"},
      {{"erase_cust_backup", "prot=COM5"}, -1, "unknown option prot=COM5\ninvalid arguments!"},
      {{"status", "xdebug=1"}, -1, "unknown option xdebug=1"},
      {{"status", "preserv_log"}, -1, "unknown option preserv_log"},
      {{"status", "port=/no/such/port"}, 0x101, "port=/no/such/port: there is no such port"},
      {{"version", "port=/no/such/port"}, -1, "there is no such port\nerror getting version!"},
      {{"status", "port=/dev/null"}, 0x101, "port=/dev/null: it is not a serial port"},
      {{"reboot", "port=/dev/null"}, -1, "not a serial port\ncannot set offline digital mode!"},
      {{"status", "port="}, -1, "port=: the value is the port's name\ninvalid arguments!"},
      {{"status", "AT_Port="}, -1, "AT_Port=: the value is the port's name\ninvalid arguments!"},
      {{"cnv_backup", "port=COM5"}, -2, "missing backup_file parameter!"},
      {{"cnv_restore", "short"}, -3, "seems corrupted"},
      {{"set_imei", "short"}, -3, "error writing IMEI!"},
      {{"read_nv", "66086", "0"}, -3, "error invalid id or name!"},
      {{"erase_folder", "/", "both"}, -3, "invalid fs!"},
      {{"write_file", "a", "b", "c"}, -1, "invalid parameter (c)"},
      {{"cnv_dump", "short"}, 0, "NV_Item_In_Cnv"},
      {{"get_wzk_info"}, 0, "wzkType[0] - wzkModelName: [RK520C1_WW_30]"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(run(test.words), test.code) << test.words[0];
    EXPECT_THAT(host.console, HasSubstr(test.text));
  }
  EXPECT_EQ(host.opened_port, "");
}

TEST_F(ProgramTest, TheCodeComesFromTheEnvironment) {
  module.code = "123456";
  EXPECT_EQ(run({"list_nv_items"}), -3);
  host.variables["WZK_SPC"] = "12345x";
  EXPECT_EQ(run({"status"}), -1);
  host.variables["WZK_SPC"] = "123456";
  EXPECT_EQ(run({"get_imei", "imei"}), 0);
  EXPECT_EQ(pc_file("imei"), kImeiItem);
}

TEST_F(ProgramTest, InstallsEverythingAndKeepsTheModulesData) {
  carry({{kLwm2mFile, to_bytes("ini"), "", "/lwm2m/new.ini"},
         {kFsFile, {}, "ERASE_AFS", "/old", true},
         {kFsFile, image, "FS", "/a/b"}});
  module.apps = {{{"LwM2m.ini", {1}},
                  {"lwm2m/old", {1}},
                  {"old/in/f", {1}},
                  {"keep", {1}},
                  {"nv/item_files/hsusb/device_composition", {1}}},
                 {"lwm2m", "old", "old/in"}};
  module.intercept = [&](ByteSpan request) {
    if (module.protocol == Protocol::kStreaming && request[0] == 0x0B) module.nv = {{1, {0}}};
    return false;
  };
  ASSERT_EQ(run({}), 0) << host.console;
  EXPECT_EQ(module.flash, (Files{{"0:APPS", image}}));
  EXPECT_EQ(module.nv, kNv);
  EXPECT_EQ(module.apps.files, (Files{{"keep", {1}}, {"lwm2m/new.ini", to_bytes("ini")}}));
  EXPECT_EQ(module.modem.files, (Files{{"a/b", image}}));
  EXPECT_EQ(pc_file(kResultFile), to_bytes("PASS,0\n"));
  EXPECT_FALSE(pc_file_exists("dbgLog.txt"));
  EXPECT_EQ(host.keys_awaited, 1);
}

TEST_F(ProgramTest, AnEmergencyRunRestoresWhatACutInstallationSaved) {
  small_table = true;
  carry({});
  module.override_answer(Protocol::kStreaming, {0x07}, {});
  ASSERT_EQ(run({"wzk"}), 0xE1607);
  const std::string report(text_of(pc_file(kResultFile)));
  EXPECT_THAT(report, ::testing::StartsWith("FAIL,0x000E1607\n\n"));
  EXPECT_THAT(report, HasSubstr("error receiving block written!"));
  EXPECT_THAT(report, Not(HasSubstr(module.code)));

  module.intercept = [](ByteSpan) { return false; };
  module.nv.clear();
  module.protocol = Protocol::kSahara;
  EXPECT_EQ(run({"wzk", "timeout=1000"}), 0x10103);
  ASSERT_EQ(run({"wzk", "emergency=1", "IMEI=" + kImei}), 0) << host.console;
  EXPECT_EQ(module.nv, kNv);
  EXPECT_EQ(host.keys_awaited, 0);
}

TEST_F(ProgramTest, AGoodBackupIsNeverLost) {
  ASSERT_EQ(run({"wzk"}), 0);
  ASSERT_EQ(run({"wzk"}), 0);
  EXPECT_FALSE(pc_file_exists(kCnvBackup + ".1"));
  module.nv.erase(7000);
  ASSERT_EQ(run({"wzk"}), 0);
  EXPECT_EQ(pc_file(kCnvBackup + ".1"), make_cnv(kNv));

  module.intercept = [&](ByteSpan request) {
    if (request[0] == 0x4B && request[2] == 0x04) module.modem.files["varlo_bk.bin"][12] ^= 1;
    return false;
  };
  EXPECT_EQ(run({"wzk"}), 0x80B04);
  EXPECT_EQ(run({"cnv_backup", kCnvBackup}), -3);
  EXPECT_EQ(pc_file(kCnvBackup), make_cnv(module.nv));
}

TEST_F(ProgramTest, RefusalsAreFailures) {
  module.override_answer(Protocol::kDiag, {0x80, 0x37, 1}, maker_answer(1, 9));
  EXPECT_EQ(run({"wzk"}), 0x180906);

  module.override_answer(Protocol::kDiag, {0x80, 0x37, 12}, {0x13});
  EXPECT_EQ(run({"force_efs_rebuild", "1"}), -3);
  EXPECT_THAT(host.console, Not(HasSubstr("success")));

  module.intercept = [&](ByteSpan request) {
    if (request[0] != 0x80) return false;
    for (const uint32_t status : {0, 1}) host.reply(framed(maker_answer(request[2], status)));
    return true;
  };
  for (const char* word : {"cefs_backup", "cefs_restore", "cust_backup"}) {
    EXPECT_EQ(run({word}), -1) << word;
  }
}

TEST_F(ProgramTest, RegenerationKeepsTheTablesItemsOrRefusesToStart) {
  EXPECT_EQ(run({"wzk", "force_cefs_regen"}), 0x140300);
  carry({{kCarriedList, to_bytes("1 550"), "", "default_nv_items_m2m.txt"}});

  const std::string usual_name = std::exchange(name, "RK520C1_NV_30.00.701-B018_RK520-M2M_WZK_V1");
  module.version = "30.00.701-B015";
  module.override_answer(Protocol::kDiag, {0x4B, 0x13, 2},
                         {0x4B, 0x13, 2, 0, 0, 0, 0, 0, 2, 0, 0, 0});
  EXPECT_EQ(run({"wzk"}), 0x130000);
  EXPECT_EQ(module.downloads, 0);

  name = usual_name;
  module.intercept = [](ByteSpan) { return false; };
  ASSERT_EQ(run({"wzk", "force_cefs_regen"}), 0) << host.console;
  EXPECT_EQ(module.downloads, 2);
  EXPECT_EQ(module.nv, (NvItems{{1, {1}}, {550, kImeiItem}}));
  EXPECT_EQ(module.cefs_backup, module.nv);
}

TEST_F(ProgramTest, BundlesLandInTheirSlots) {
  const Bytes first = make_cnv({{1, {10}}});
  const Bytes third = make_cnv({{1, {30}}});
  carry({{kCustomization, first, "", "first"},
         {kCustomization, {}, "", "EMPTY"},
         {kCustomization, third, "", "third"}});
  EXPECT_EQ(run({"wzk"}), 0x60000);
  EXPECT_EQ(module.downloads, 0);

  give_factory_record();
  module.fw_switch = 1;
  ASSERT_EQ(run({"customize"}), 0) << host.console;
  EXPECT_EQ(module.cust_backups, (std::map<int, Bytes>{{0, first}, {2, third}}));
  EXPECT_THAT(module.rebuilds, ElementsAre(1));
  EXPECT_THAT(module.modem.files, IsEmpty());

  module.fw_switch = 1;
  module.override_answer(Protocol::kDiag, {0x80, 0x37, 12}, {0x13});
  EXPECT_EQ(run({"sku_cstm"}), 0);
  EXPECT_EQ(module.fw_switch, 1);

  EXPECT_EQ(run({"erase_cust_backup", "port=COM5"}), 0);
  EXPECT_THAT(module.cust_backups, IsEmpty());
}

TEST_F(ProgramTest, ReportsOnABrokenPackageDoNotClaimSuccess) {
  carry({{kCustomization, to_bytes("CNV*....\1\1\1\1"), "", "cut"},
         {kCarriedList, to_bytes("550"), "", "default_nv_items_m2m.txt"}});
  writePcFile(make_cnv(kNv), "backup");
  for (const Arguments& words :
       {Arguments{"get_cust_info"}, {"extract_defaults_from_cnv", "backup"}}) {
    EXPECT_EQ(run(words), -4);
    EXPECT_THAT(host.console, Not(HasSubstr("success")));
  }
  writePcFile(image, host.own_file());
  EXPECT_EQ(run({"wzk"}), 0x50200);
  EXPECT_TRUE(pc_file_exists("dbgLog_20310405_0607.log"));
}

TEST_F(ProgramTest, AWalkThatLosesItsWayFails) {
  module.modem = {{{"a/b/f", {1}}}, {"a", "a/b"}};
  EXPECT_EQ(run({"list_folder", "/", "modem_fs", "debug=1"}), 0);
  EXPECT_THAT(host.console, HasSubstr(" - [/a/b/f]"));
  EXPECT_EQ(run({"check_modem_fs"}), 0);

  const auto head = [](uint8_t command) { return Packet().u8(0x4B).u8(0x13).le16(command); };
  const struct {
    Bytes request;
    Bytes answer;
  } faults[] = {
      {head(0x0C).bytes(), {}},
      {head(0x0C).bytes(), head(0x0C).le32(3).le32(1).le32(5).bytes()},
      {head(0x0B).bytes(), head(0x0B).le32(0).le32(13).bytes()},
      {head(0x0C).le32(3).le32(1).bytes(),
       head(0x0C).padded({}, 12).le32(15).padded({}, 20).terminated("no mode").bytes()},
  };
  for (const auto& fault : faults) {
    module.override_answer(Protocol::kDiag, fault.request, fault.answer);
    EXPECT_EQ(run({"check_modem_fs"}), -1);
    EXPECT_EQ(run({"erase_folder", "/a", "modem_fs"}), -1);
    module.intercept = [](ByteSpan) { return false; };
  }
  EXPECT_EQ(run({"erase_folder", "/a", "modem_fs"}), 0);
  EXPECT_THAT(module.modem.folders, IsEmpty());
}

}  // namespace
}  // namespace wzk::testing
