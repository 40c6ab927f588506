#include "kvax/sys/sys.h"

#include <vector>

#include "kvax/os/task.h"
#include "platform/linux/control.h"
#include "platform/linux/startup.h"
#include "support/module_test.h"

namespace {

using support::control;
using ::testing::ElementsAre;

class Sys : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kvax_sys_init(&sys_, record, &events_), KVAX_SUCCESS); }

  // As "EVENT:RECORD", since the last call.
  std::vector<std::string> events() {
    kvax::sleep_ms(100);
    return std::exchange(events_, {});
  }

  KVAX_SYS_HANDLE sys_ = nullptr;

 private:
  static void record(void*, uint32_t event, uint32_t size, void* report, void* events) {
    static_cast<std::vector<std::string>*>(events)->push_back(
        std::to_string(event) + ':' + platform::host::to_hex({static_cast<char*>(report), size}));
  }

  std::vector<std::string> events_;
};

TEST_F(Sys, SetsAndReadsTheModeAndReportsChanges) {
  ASSERT_EQ(kvax_sys_setOperatingModeReq(sys_, KVAX_SYS_MODE_OFFLINE, 0), KVAX_SUCCESS);
  EXPECT_THAT(events(), ElementsAre("2:0001", "3:0300"));
  ASSERT_EQ(kvax_sys_setOperatingModeReq(sys_, KVAX_SYS_MODE_LOW_POWER, 1), KVAX_SUCCESS);
  ASSERT_EQ(kvax_sys_getOperatingModeReq(sys_), KVAX_SUCCESS);
  EXPECT_THAT(events(), ElementsAre("2:0001", "3:0101", "1:000101"));
  EXPECT_EQ(control("mode"), "6");
  control("mode 5");
  EXPECT_THAT(events(), ElementsAre("3:0400"));
}

TEST_F(Sys, ReportsRefusals) {
  EXPECT_EQ(kvax_sys_setOperatingModeReq(sys_, 5, 0), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_sys_setOperatingModeReq(sys_, KVAX_SYS_MODE_FACTORY_TEST, 1), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_sys_setOperatingModeReq(sys_, KVAX_SYS_MODE_OTHER, 0), KVAX_FAILURE);
  control("fault modem refuse dms");
  kvax_sys_getOperatingModeReq(sys_);
  kvax_sys_setOperatingModeReq(sys_, KVAX_SYS_MODE_ONLINE, 0);
  EXPECT_THAT(events(), ElementsAre("1:010000", "2:0100"));

  KVAX_SYS_HANDLE other = sys_;
  EXPECT_EQ(kvax_sys_init(&other, nullptr, nullptr), KVAX_FAILURE);
  EXPECT_EQ(other, nullptr);
}

TEST_F(Sys, NothingIsReportedAfterDeinit) {
  kvax_sys_setOperatingModeReq(sys_, KVAX_SYS_MODE_OFFLINE, 0);
  EXPECT_EQ(kvax_sys_deinit(sys_), KVAX_SUCCESS);
  EXPECT_THAT(events(), ElementsAre());
  EXPECT_EQ(kvax_sys_getOperatingModeReq(sys_), KVAX_FAILURE);
}

TEST_F(Sys, RebootAsksForARestart) {
  EXPECT_EQ(kvax_sys_reboot(), KVAX_SUCCESS);
  EXPECT_EQ(platform::host::requested_shutdown(), platform::host::PowerEvent::kRestart);
}

}  // namespace
