// Fixes for a customer program, sent from the control socket.
#include "support/program_test.h"

namespace {

using support::control;
using support::eventually;
using support::traced;

TEST(GnssProgram, FixesArriveFieldForField) {
  support::Program program("gnss_checks");
  ASSERT_TRUE(eventually([] { return traced("]:GNSS READY"); })) << support::trace();
  EXPECT_EQ(control("gnss fix lat=-33.5 lon=151.25 alt=12.5 unc=4 speed=0.75 heading=90 "
                    "vspeed=0.25 time=1767225600000"),
            "1");
  EXPECT_EQ(control("gnss fix lat=1.5 session=7"), "1");  // Another session's: dropped.
  EXPECT_EQ(control("gnss fix lat=1.5"), "1");
  program.expect_pass();
  EXPECT_EQ(control("gnss state"), "mode 4 interval 2000; mask 0 session none interval 3000");
}

}  // namespace
