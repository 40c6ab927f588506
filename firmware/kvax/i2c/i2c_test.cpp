#include "kvax/i2c.h"

#include <array>

#include "kvax/os/testing.h"
#include "kvax/os/timer.h"
#include "support/module_test.h"

namespace kvax::i2c {
namespace {

using support::control;

class I2c : public testing::LeakCheckedTest {
 protected:
  void SetUp() override {
    device_ = kvax_i2c_open("/dev/I2C-80", 0);
    ASSERT_GT(device_, 0);
    KVAX_I2C_CFG config{2, 3, 0x02};
    ASSERT_EQ(kvax_i2c_ioctl(device_, KVAX_I2C_SET_CFG, &config), 0);
  }
  void TearDown() override {
    EXPECT_EQ(kvax_i2c_close(device_), 0);
    LeakCheckedTest::TearDown();
  }

  int32_t device_ = -1;
};

TEST_F(I2c, NamesAndConfigurations) {
  for (const char* name : std::initializer_list<const char*>{
           "/dev/I2C-0", "/dev/I2C-65536", "/dev/I2C-", "/dev/i2c-8x", "/dev/I2C-80", nullptr}) {
    EXPECT_EQ(kvax_i2c_open(name, 0), -1) << (name ? name : "null");
  }
  const int32_t other = kvax_i2c_open("/dev/i2c-65535", 0);
  EXPECT_GT(other, 0);
  EXPECT_EQ(kvax_i2c_close(other), 0);
  EXPECT_EQ(kvax_i2c_close(other), -1);

  KVAX_I2C_CFG config{};
  ASSERT_EQ(kvax_i2c_ioctl(device_, KVAX_I2C_GET_CFG, &config), 0);
  EXPECT_EQ(config.sda + config.scl * 10 + config.reg * 100, 2 + 30 + 200);
  EXPECT_EQ(kvax_i2c_ioctl(device_, 2, &config), -1);
  EXPECT_EQ(kvax_i2c_ioctl(device_, KVAX_I2C_GET_CFG, nullptr), -1);
  EXPECT_EQ(kvax_i2c_ioctl(-1, KVAX_I2C_GET_CFG, &config), -1);
}

TEST_F(I2c, AReadGivesBackAWrite) {
  const uint8_t data[] = {0x0A, 0x1B, 0x2C, 0x3D};
  std::array<uint8_t, 20> read{};
  ASSERT_EQ(kvax_i2c_write(device_, data, sizeof data), 4);
  EXPECT_EQ(control("i2c 80"), "00000A1B2C3D" + std::string(20, '0'));
  EXPECT_EQ(kvax_i2c_read(device_, read.data(), 4), 4);
  EXPECT_EQ(std::vector(read.begin(), read.begin() + 4), std::vector(data, data + 4));
  EXPECT_EQ(kvax_i2c_read(device_, read.data(), 20), 16);

  const std::array<uint8_t, 120> too_long{};
  EXPECT_EQ(kvax_i2c_write(device_, too_long.data(), too_long.size()), -1);
  EXPECT_EQ(kvax_i2c_write(device_, nullptr, 1), -1);
  EXPECT_EQ(kvax_i2c_read(device_, nullptr, 1), -1);
  EXPECT_EQ(kvax_i2c_read(device_ + 1, read.data(), 1), -1);
}

TEST_F(I2c, ASilentModemFailsAfterASecond) {
  std::array<uint8_t, 4> read{};
  control("fault modem silent vendor 5");
  const uint64_t start = uptime_ms();
  EXPECT_EQ(kvax_i2c_read(device_, read.data(), 4), -1);
  EXPECT_GE(uptime_ms() - start, 1000u);
  control("fault modem refuse vendor 5");
  EXPECT_EQ(kvax_i2c_write(device_, read.data(), 4), -1);
}

}  // namespace
}  // namespace kvax::i2c
