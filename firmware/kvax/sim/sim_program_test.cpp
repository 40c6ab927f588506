// A customer program as the SIM card, driven from the control socket.
#include "support/program_test.h"

namespace {

using support::control;
using support::eventually;
using support::traced;

// What the modem has been sent, once `lines` of it have come.
std::string sent(size_t lines) {
  std::string all;
  EXPECT_TRUE(eventually([&] {
    const std::string more = control("rsim sent");
    if (!more.empty()) all += (all.empty() ? "" : "; ") + more;
    return !all.empty() && size_t(std::count(all.begin(), all.end(), ';')) + 1 >= lines;
  }));
  return all;
}

TEST(SimProgram, CommandApdusAreAnsweredFieldForField) {
  support::Program program("sim_checks");
  ASSERT_TRUE(eventually([] { return traced("]:SIM READY"); })) << support::trace();
  EXPECT_EQ(sent(3), "event 0 0 57444F4782; event 1 1; event 0 0 57444F47FF");

  control("rsim connect");
  EXPECT_EQ(sent(1), "event 5 1 ");
  const std::string apdus[] = {"00A4000C023F00", "80F2000000", std::string(261 * 2, 'C')};
  for (const std::string& apdu : apdus) {
    const std::string id = control("rsim apdu " + apdu);
    EXPECT_EQ(sent(1), "apdu " + id + " 0 " + apdu + "9000");
  }
  program.expect_pass();
}

}  // namespace
