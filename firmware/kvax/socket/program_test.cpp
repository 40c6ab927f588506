// The socket family as a customer program sees it.
#include "support/program_test.h"
#include "kvax/os/heap.h"
#include "kvax/pdp/testing.h"

namespace kvax::testing {
namespace {

TEST(Programs, DialAndServeTcpWithSelectAndAcceptOnTwoCids) {
  bring_up(1);
  support::Program program("socket_checks");
  program.expect_pass();
  EXPECT_TRUE(support::traced("listening on " + address_of(1)));
  program.stop();

  // A second run finds the dispatcher made, and gives back all that it takes.
  const size_t level = heap_usage().available;
  program.restart();
  program.expect_pass();
  program.stop();
  EXPECT_EQ(heap_usage().available, level);
}

}  // namespace
}  // namespace kvax::testing
