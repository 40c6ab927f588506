// The socket family as a customer program sees it.
#include "support/program_test.h"
#include "kvax/os/heap.h"
#include "kvax/pdp/testing.h"

namespace kvax::testing {
namespace {

TEST(Programs, DialAndServeTcpWithSelectAndAcceptOnTwoCids) {
  bring_up(1);
  size_t waits = 0;
  const auto run = [&waits](support::Program& program) {
    ++waits;
    ASSERT_TRUE(support::eventually(
        [waits] { return support::trace_count("waiting for the drop") == waits; }));
    support::control("data drop 2");
    program.expect_pass();
  };
  support::Program program("socket_checks");
  run(program);
  EXPECT_TRUE(support::traced("listening on " + address_of(1)));
  program.stop();

  // A second run finds the dispatcher made, and gives back all that it takes.
  const size_t level = heap_usage().available;
  program.restart();
  run(program);
  program.stop();
  EXPECT_EQ(heap_usage().available, level);
}

}  // namespace
}  // namespace kvax::testing
