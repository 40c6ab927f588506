// #M2MBACKUP against a backup service that keeps its flag, and one that fails.

#include <array>

#include "atp/commands/basic_commands.h"
#include "atp/parser/testing.h"
#include "fota/backup/kvax_backup.h"
#include "kvax/fs/file.h"

namespace {

using atp::testing::Host;

const std::string kOk = "\r\nOK\r\n";
const std::string kRefused = "\r\n+CME ERROR: 4\r\n";

std::optional<uint8_t> stored_flag;
bool service_fails = false;

bool read_flag(uint8_t* enabled) {
  if (service_fails || !stored_flag) return false;
  *enabled = *stored_flag;
  return true;
}

bool write_flag(uint8_t enabled) {
  if (service_fails) return false;
  stored_flag = enabled;
  return true;
}

bool start_commands() {
  atp::testing::start_parser();
  app_init_atm2m();
  return true;
}

class Backup : public testing::Test {
 protected:
  void SetUp() override { host_.ask("AT+CMEE=1"); }

  bool started_ = start_commands();
  Host host_{0};
};

TEST_F(Backup, TheBackupServiceKeepsTheFlagInItsFile) {
  EXPECT_EQ(host_.ask("AT#M2MBACKUP?"), "\r\n#M2MBACKUP: 0\r\n" + kOk);
  EXPECT_EQ(host_.ask("AT#M2MBACKUP=1"), kOk);
  EXPECT_EQ(host_.ask("AT#M2MBACKUP?"), "\r\n#M2MBACKUP: 1\r\n" + kOk);
  uint8_t stored = 0;
  EXPECT_TRUE(kvax::fs::File(kBackupEnablePath).read({&stored, 1}));
  EXPECT_EQ(stored, uint8_t{'1'});
  EXPECT_EQ(host_.ask("AT#M2MBACKUP=?"), "\r\n#M2MBACKUP: (0,1)\r\n" + kOk);
}

TEST_F(Backup, WithoutAServiceEveryUseFails) {
  atp::set_backup_switch({});
  EXPECT_EQ(host_.ask("AT#M2MBACKUP=1"), "\r\nERROR\r\n");
  EXPECT_EQ(host_.ask("AT#M2MBACKUP?"), kRefused);
}

TEST_F(Backup, TheServiceKeepsTheFlag) {
  atp::set_backup_switch({read_flag, write_flag});
  const std::array<std::pair<const char*, std::string>, 12> kCases{{
      {"AT#M2MBACKUP=1", kOk},
      {"AT#M2MBACKUP?", "\r\n#M2MBACKUP: 1\r\n" + kOk},
      {"AT#M2MBACKUP=0", kOk},
      {"AT#M2MBACKUP?", "\r\n#M2MBACKUP: 0\r\n" + kOk},
      {"AT#M2MBACKUP=2", kRefused},
      {"AT#M2MBACKUP=01", kRefused},
      {"AT#M2MBACKUP=x", kRefused},
      {"AT#M2MBACKUP=,1", kRefused},
      {"AT#M2MBACKUP=", kRefused},
      {"AT#M2MBACKUP", kRefused},
      {"AT#M2MBACKUP=1,1", kOk},
      {"AT#M2MBACKUP?", "\r\n#M2MBACKUP: 1\r\n" + kOk},
  }};
  for (const auto& [line, answer] : kCases) EXPECT_EQ(host_.ask(line), answer) << line;

  service_fails = true;
  EXPECT_EQ(host_.ask("AT#M2MBACKUP=0"), "\r\nERROR\r\n");
  EXPECT_EQ(host_.ask("AT#M2MBACKUP?"), kRefused);
  service_fails = false;
  EXPECT_EQ(stored_flag, 1);
}

}  // namespace
