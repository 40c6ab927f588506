/*
 * Drives the SPI device calls from open to close and checks both their return values and the
 * completions that reach a callback. The fixture opens one device before each test and closes it
 * after, so a test body starts with a valid handle. The callback appends to one list shared by the
 * tests, which the fixture empties before it opens the device. Completions may come after the
 * transfer call has returned, so tests poll the list instead of reading it at once.
 */
#include "kvax/spi.h"

#include <array>
#include <vector>

#include "kvax/os/testing.h"
#include "platform/linux/control.h"
#include "support/module_test.h"

namespace kvax::spi {
namespace {

using support::control;
using support::eventually;

// What one callback received. The status is copied out of the pointer, so it can be compared after
// the callback has returned.
struct Completion {
  void* handle;
  uint32_t status;
  void* context;
};
// Global because the callback is a plain function and cannot reach the fixture.
std::vector<Completion> completions;

// The size of 4 is what makes the read of a uint32_t through status valid.
void note(void* handle, uint32_t event, uint32_t size, void* status, void* context) {
  EXPECT_EQ(event, 0u);
  EXPECT_EQ(size, 4u);
  completions.push_back({handle, *static_cast<uint32_t*>(status), context});
}

class Spi : public testing::LeakCheckedTest {
 protected:
  void SetUp() override {
    // The list outlives a test, so entries left by an earlier one would spoil the counts.
    completions.clear();
    device_ = kvax_spi_open("/dev/spidev2.1", 0);
    ASSERT_GT(device_, 0);
  }
  void TearDown() override {
    // The device is closed before the base class finishes the test.
    EXPECT_EQ(kvax_spi_close(device_), 0);
    LeakCheckedTest::TearDown();
  }

  int32_t device_ = -1;
};

TEST_F(Spi, NamesPickABusAndAChipSelect) {
  // The name 2.1 is itself good, as SetUp has opened it; it is refused because that device is
  // still open.
  for (const char* name : std::initializer_list<const char*>{
           "/dev/spidev2.7", "/dev/spidev0", "/dev/spidev7.0", "/dev/spidev2.", "/dev/spi",
           "/dev/spidev2.1", "/dev/SPIDEV2x", nullptr}) {
    EXPECT_EQ(kvax_spi_open(name, 0), -1) << (name ? name : "null");
  }
  // The bus and the chip select may both be left out, and capitals are accepted.
  for (const char* name : {"/dev/spidev", "/dev/SPIDEV3", "/dev/spidev6.6"}) {
    const int32_t device = kvax_spi_open(name, 0);
    EXPECT_GT(device, 0) << name;
    EXPECT_EQ(kvax_spi_close(device), 0);
  }
  // The bare name stands for bus 5, so 5.0 is refused for as long as it is open.
  const int32_t fifth = kvax_spi_open("/dev/spidev", 0);
  EXPECT_EQ(kvax_spi_open("/dev/spidev5.0", 0), -1);
  EXPECT_EQ(kvax_spi_close(fifth), 0);
  // A handle is good for one close; the second finds nothing.
  EXPECT_EQ(kvax_spi_close(fifth), -1);
}

TEST_F(Spi, TheConfigurationIsSetWholeOrByField) {
  KVAX_SPI_CFG config{};
  ASSERT_EQ(kvax_spi_ioctl(device_, KVAX_SPI_GET_CFG, &config), 0);
  EXPECT_EQ(config.frequency, uint32_t{KVAX_SPI_MIN_FREQUENCY});
  // One below the minimum is refused by both ways of setting it, and the minimum itself is
  // accepted below.
  config.frequency = KVAX_SPI_MIN_FREQUENCY - 1;
  EXPECT_EQ(kvax_spi_ioctl(device_, KVAX_SPI_SET_CFG, &config), -1);
  uint32_t frequency = KVAX_SPI_MIN_FREQUENCY - 1;
  EXPECT_EQ(kvax_spi_ioctl(device_, KVAX_SPI_SET_FREQUENCY, &frequency), -1);
  frequency = KVAX_SPI_MIN_FREQUENCY;
  EXPECT_EQ(kvax_spi_ioctl(device_, KVAX_SPI_SET_FREQUENCY, &frequency), 0);
  // Differs from the default, so reading it back proves that the setting took hold.
  frequency = 4'000'000;
  EXPECT_EQ(kvax_spi_ioctl(device_, KVAX_SPI_SET_FREQUENCY, &frequency), 0);
  uint8_t loopback = 1;
  EXPECT_EQ(kvax_spi_ioctl(device_, KVAX_SPI_SET_LOOPBACK, &loopback), 0);
  // The ioctl takes the address of a variable that holds the function pointer, not the function
  // itself.
  KVAX_IND_CALLBACK callback = note;
  EXPECT_EQ(kvax_spi_ioctl(device_, KVAX_SPI_SET_CALLBACK, &callback), 0);
  // The three fields set one at a time must all show up in the whole configuration.
  ASSERT_EQ(kvax_spi_ioctl(device_, KVAX_SPI_GET_CFG, &config), 0);
  EXPECT_EQ(config.frequency, 4'000'000u);
  EXPECT_EQ(config.loopback, 1);
  EXPECT_EQ(config.callback, &note);
  uint32_t got = 0;
  EXPECT_EQ(kvax_spi_ioctl(device_, KVAX_SPI_GET_FREQUENCY, &got), 0);
  EXPECT_EQ(got, 4'000'000u);
  EXPECT_EQ(kvax_spi_ioctl(device_, 24, &got), -1);
  EXPECT_EQ(kvax_spi_ioctl(device_, KVAX_SPI_GET_CFG, nullptr), -1);
  EXPECT_EQ(kvax_spi_ioctl(-1, KVAX_SPI_GET_CFG, &config), -1);
}

TEST_F(Spi, ALoopbackGivesBackWhatWasSentAndTellsTheCallback) {
  const uint8_t sent[] = {0x9F, 0x01, 0x02, 0x03};
  std::array<uint8_t, 4> received{};
  EXPECT_EQ(kvax_spi_write_read(device_, sent, received.data(), 4), 4);
  EXPECT_EQ(received, (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));  // Nobody answers.
  // The control socket shows the bytes that went out on bus 2 as hex, so the sending half is
  // checked although nobody answered.
  EXPECT_EQ(control("spi 2"), "9F010203");

  // Only its address matters: it must come back unchanged with the completion.
  int context = 0;
  KVAX_SPI_CFG config{};
  // Reading the configuration first keeps the frequency valid when the whole structure is written
  // back.
  ASSERT_EQ(kvax_spi_ioctl(device_, KVAX_SPI_GET_CFG, &config), 0);
  config.loopback = 1;
  config.callback = note;
  config.context = &context;
  ASSERT_EQ(kvax_spi_ioctl(device_, KVAX_SPI_SET_CFG, &config), 0);
  EXPECT_EQ(kvax_spi_write_read(device_, sent, received.data(), 4), 4);
  EXPECT_EQ(std::vector(received.begin(), received.end()), std::vector(sent, sent + 4));
  // Exactly one, because the first transfer ran before a callback was set.
  ASSERT_TRUE(eventually([] { return completions.size() == 1; }));
  EXPECT_EQ(reinterpret_cast<intptr_t>(completions[0].handle), device_);
  EXPECT_EQ(completions[0].status, 0u);
  EXPECT_EQ(completions[0].context, &context);

  EXPECT_EQ(kvax_spi_write(device_, sent, 2), 2);
  EXPECT_EQ(kvax_spi_read(device_, received.data(), 4), 4);
  EXPECT_EQ(kvax_spi_read(device_, received.data(), 0), 0);
  EXPECT_EQ(kvax_spi_write_read(device_, nullptr, nullptr, 4), -1);
  EXPECT_EQ(kvax_spi_write(device_ + 1, sent, 2), -1);
  // One completion from the loopback transfer, one from the write and one from the read make 3.
  // The empty read and the two refused calls add none.
  ASSERT_TRUE(eventually([] { return completions.size() == 3; }));
}

TEST_F(Spi, ACompletionForAClosedDeviceIsDropped) {
  const uint8_t sent[] = {1};
  KVAX_IND_CALLBACK callback = note;
  const int32_t other = kvax_spi_open("/dev/spidev1.0", 0);
  ASSERT_EQ(kvax_spi_ioctl(other, KVAX_SPI_SET_CALLBACK, &callback), 0);
  {
    // Holds the completion back until the device is closed. Without the lock it could arrive while
    // the device is still open, and the test would check something else.
    const platform::InterruptLock held;
    EXPECT_EQ(kvax_spi_write(other, sent, 1), 1);
    EXPECT_EQ(kvax_spi_close(other), 0);
  }
  // The whole wait has to run out with the list still empty.
  EXPECT_FALSE(eventually([] { return !completions.empty(); }, 1000));
}

}  // namespace
}  // namespace kvax::spi
