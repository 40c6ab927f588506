// The ipraw family as a customer program sees it, through the UDP tunnel of the cid.
#include "support/program_test.h"
#include "kvax/pdp/testing.h"

namespace kvax::testing {
namespace {

TEST(Programs, ARawPacketGoesOutAndAnAnswerComesBack) {
  platform::host::set_clock_speed(1);
  UdpPeer peer;
  peer.serve(1);
  bring_up(1);
  support::Program program("ipraw_checks");
  std::string packet;
  ASSERT_TRUE(support::eventually([&] { return !(packet = peer.receive(0)).empty(); }));
  EXPECT_EQ(packet.size(), 28U);
  peer.reply(std::string(120, 'p'));
  program.expect_pass();
}

}  // namespace
}  // namespace kvax::testing
