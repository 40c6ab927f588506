// The net family as a customer program sees it, with the network that the control socket sets.
#include "support/program_test.h"

namespace {

TEST(Programs, NetAnswersArriveFieldForFieldAndOutliveTheirCallback) {
  support::control("network set lte id=4660 mcc=222 mnc=88 area=77");
  support::Program program("net_checks");
  ASSERT_TRUE(support::eventually([] { return support::traced("waiting for a change"); }));
  support::control("network set lte id=153");
  program.expect_pass();
}

}  // namespace
