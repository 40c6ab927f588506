// A customer program that reboots the module when a short message tells it to.
#include "platform/linux/startup.h"
#include "support/program_test.h"

namespace {

using platform::host::PowerEvent;
using platform::host::requested_shutdown;
using support::control;
using support::eventually;
using support::traced;

TEST(PowerProgram, AMessageMakesTheProgramReboot) {
  support::Program program("power_checks");
  ASSERT_TRUE(eventually([] { return traced("]:POWER READY"); })) << support::trace();
  EXPECT_EQ(requested_shutdown(), std::nullopt);
  EXPECT_EQ(control("sms deliver 0401"), "transferred 0");
  program.expect_pass();
  EXPECT_TRUE(traced("Rebooting the system"));
  EXPECT_EQ(requested_shutdown(), PowerEvent::kRestart);
}

}  // namespace
