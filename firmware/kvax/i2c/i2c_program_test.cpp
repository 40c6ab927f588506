// A customer program's I2C transfers, checked from the control socket.
#include "support/program_test.h"

namespace {

TEST(I2cProgram, AReadGivesBackAWrite) {
  support::Program("i2c_checks").expect_pass();
  EXPECT_EQ(support::control("i2c 80"), "0000DEADBEEF01" + std::string(18, '0'));
}

}  // namespace
