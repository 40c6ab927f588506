// A customer program's SPI loopback, checked from the control socket.
#include "support/program_test.h"

namespace {

TEST(SpiProgram, ALoopbackGivesBackWhatWasSent) {
  support::Program("spi_checks").expect_pass();
  EXPECT_EQ(support::control("spi 5"), "9F000042");
}

}  // namespace
