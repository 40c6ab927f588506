#include "kvax/power.h"

#include "kvax/os/testing.h"
#include "platform/linux/startup.h"
#include "support/module_test.h"

namespace kvax::power {
namespace {

using platform::host::PowerEvent;
using platform::host::requested_shutdown;
using support::traced;

void ignore(void*, uint32_t, uint32_t, void*, void*) {}

TEST(Power, OneRequestIsAcceptedInTheModulesLife) {
  KVAX_POWER_HANDLE first = nullptr;
  KVAX_POWER_HANDLE twin = nullptr;
  KVAX_POWER_HANDLE other = nullptr;
  EXPECT_EQ(kvax_power_reboot(nullptr), KVAX_FAILURE);
  EXPECT_TRUE(traced("No Reboot - Wrong handle"));
  EXPECT_EQ(kvax_power_init(nullptr, ignore, nullptr), KVAX_BAD_ARGUMENT);
  KVAX_POWER_HANDLE set = &set;
  EXPECT_EQ(kvax_power_init(&set, ignore, nullptr), KVAX_BAD_ARGUMENT);

  ASSERT_EQ(kvax_power_init(&first, ignore, nullptr), KVAX_SUCCESS);
  EXPECT_EQ(kvax_power_init(&twin, ignore, nullptr), KVAX_FAILURE);
  ASSERT_EQ(kvax_power_init(&other, ignore, &other), KVAX_SUCCESS);
  EXPECT_EQ(kvax_power_shutdown(&twin), KVAX_FAILURE);
  EXPECT_TRUE(traced("No Shutdown - Wrong handle"));

  EXPECT_EQ(kvax_power_shutdown(first), KVAX_SUCCESS);
  EXPECT_EQ(requested_shutdown(), PowerEvent::kOff);
  EXPECT_EQ(kvax_power_reboot(other), KVAX_FAILURE);
  EXPECT_TRUE(traced("No Reboot - Wrong status"));

  EXPECT_EQ(kvax_power_deinit(first), KVAX_SUCCESS);
  EXPECT_EQ(kvax_power_deinit(first), KVAX_FAILURE);
  EXPECT_EQ(kvax_power_deinit(other), KVAX_SUCCESS);
  EXPECT_TRUE(traced("Free Main handle"));
  EXPECT_EQ(kvax_power_reboot(other), KVAX_FAILURE);
}

TEST(Power, ARebootAsksForARestart) {
  KVAX_POWER_HANDLE handle = nullptr;
  ASSERT_EQ(kvax_power_init(&handle, ignore, nullptr), KVAX_SUCCESS);
  EXPECT_EQ(kvax_power_reboot(handle), KVAX_SUCCESS);
  EXPECT_TRUE(traced("Rebooting the system"));
  EXPECT_EQ(requested_shutdown(), PowerEvent::kRestart);
  EXPECT_EQ(kvax_power_deinit(handle), KVAX_SUCCESS);
}

}  // namespace
}  // namespace kvax::power
