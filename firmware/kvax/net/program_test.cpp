// The net family as a customer program sees it, with the network that the control socket sets.
#include "support/program_test.h"

namespace {

TEST(Programs, NetAnswersArriveFieldForFieldAndOutliveTheirCallback) {
  support::control(
      "network set lte id=4660 mcc=222 mnc=88 area=77 rssi=-71 quality=-8 power=-99 snr=55");
  support::control("network edrx 11 1 6 3");
  support::Program program("net_checks");
  ASSERT_TRUE(support::eventually([] { return support::traced("waiting for a change"); }));
  support::control("network set lte id=153");
  ASSERT_TRUE(support::eventually([] { return support::traced("waiting for gsm"); }));
  support::control("network set gsm id=119 area=49 rssi=-80 ber=4");
  program.expect_pass();
  EXPECT_EQ(support::control("network edrx 10"), "1 2 5");
}

}  // namespace
