// A customer program's pin, driven from the control socket.
#include "support/program_test.h"

namespace {

using support::control;
using support::eventually;
using support::traced;

void pulses(int count) {
  for (int i = 0; i < count; ++i) {
    control("pin 35 1");
    control("pin 35 0");
  }
}

TEST(GpioProgram, InjectedEdgesCallBackOrCount) {
  support::Program program("gpio_checks");
  ASSERT_TRUE(eventually([] { return traced("]:GPIO READY"); })) << support::trace();
  pulses(3);
  ASSERT_TRUE(eventually([] { return traced("]:GPIO COUNTING"); })) << support::trace();
  pulses(3);
  program.expect_pass();
}

}  // namespace
