#include "installer/module/at_port.h"
#include "installer/module/state.h"
#include "installer/module/versions.h"
#include "installer/testing/fixture.h"

namespace wzk::testing {
namespace {

class ModuleTest : public InstallerTest {
 protected:
  Session session{host};
};

TEST_F(ModuleTest, TheSearchEndsOnlyAtItsTimeLimit) {
  session.settings.timeoutMs = 9000;
  host.port_present = false;
  const Timer timer(host);
  EXPECT_EQ(session.open_port(), nullptr);
  EXPECT_TRUE(timer.reached(9000));
  EXPECT_THAT(host.console, HasSubstr("TRY TO POWER CYCLE MANUALLY"));

  host.port_present = true;
  module.override_answer(Protocol::kDiag, {}, {});
  EXPECT_EQ(session.open_port(), nullptr);
  EXPECT_NE(session.open_port(Probe::kNo), nullptr);
}

TEST_F(ModuleTest, GoingOfflineIsRetriedAndVerified) {
  int refusals = 20;
  module.intercept = [&](ByteSpan request) {
    if (request[0] != 0x29 || refusals-- <= 0) return false;
    module.answer(Packet().u8(0x13));
    return true;
  };
  EXPECT_EQ(setOfflineMode(session.open_port()), 0);
  refusals = 21;
  EXPECT_EQ(setOfflineMode(session.channel()), 0);  // It is offline already, and is not asked.
  module.mode = 5;
  EXPECT_EQ(setOfflineMode(session.channel()), -2);
  module.override_answer(Protocol::kDiag, {0x29}, {0x29, 1, 0});
  EXPECT_EQ(setOfflineMode(session.channel()), -4);
  module.override_answer(Protocol::kDiag, {0x4B}, {});
  EXPECT_EQ(setOfflineMode(session.channel()), -3);
}

TEST_F(ModuleTest, VersionsDecide) {
  const struct {
    const char* version;
    bool regenerate;
    bool cefs_check;
    bool transition;
  } cases[] = {
      {"30.00.701-B015", true, false, true},  {"30.00.701-B017", true, false, false},
      {"30.00.702-B118", true, false, false}, {"30.00.702-B119", true, true, false},
      {"30.00.703", false, true, false},      {"unknown", true, false, false},
  };
  for (const auto& test : cases) {
    module.version = test.version;
    bool flag = false;
    EXPECT_FALSE(needsForcedCefsRegen(session, "RK520C1_WW_30"));
    EXPECT_EQ(needsForcedCefsRegen(session, "RK520C1_NV_30"), test.regenerate) << test.version;
    isCefsBackupCheckSupported(session.channel(), flag);
    EXPECT_EQ(flag, test.cefs_check) << test.version;
    checkTransitionWithoutBackup(session.channel(), "a-b/30.x/M_30.00.701-B018_RK520-M2M", flag);
    EXPECT_EQ(flag, test.transition) << test.version;
  }
}

TEST_F(ModuleTest, TheAtSearchPassesOverSilentPorts) {
  host.usb_devices.devices = {{"hub"}, {"modem", "COM7"}, {"modem", "COM8"}};
  std::string version = "#CGMR: 30.00.703\r\nOK\r\n";
  host.peer = [&](ByteSpan line) {
    if (host.opened_port == "COM8" && text_of(line) == "AT#CGMR\r") host.reply(bytes_of(version));
  };
  AtPortSearch search(host, session.settings);
  EXPECT_NE(search.waitForAtPort(10000), nullptr);
  EXPECT_THAT(host.console, HasSubstr("AT Port COM7 has been banned"));
  version = "#CGMR: 25.00\r\nOK\r\n";
  EXPECT_EQ(search.waitForAtPort(kNoLimit), nullptr);
}

}  // namespace
}  // namespace wzk::testing
