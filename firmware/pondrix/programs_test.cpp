// Real programs, from their start to their stop.
#include "kvax/os/heap.h"
#include "support/program_test.h"

namespace {

using support::eventually;
using support::Program;
using support::traced;

TEST(Programs, HelloGetsAnOwnerAndTraces) {
  const Program hello("hello");
  EXPECT_TRUE(eventually([] { return traced("QZ[00000004]:Hello from "); })) << support::trace();
}

TEST(Programs, EveryStartIsFreshAndAStopLeavesNothingBehind) {
  Program program("runtime_checks");
  program.expect_pass();
  EXPECT_TRUE(traced("]:100%n%s"));
  program.stop();

  const size_t level = kvax::heap_usage().available;
  program.restart();
  program.expect_pass();
  program.stop();
  EXPECT_EQ(kvax::heap_usage().available, level);
}

}  // namespace
