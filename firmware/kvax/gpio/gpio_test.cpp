#include "kvax/gpio/gpio.h"

#include <vector>

#include "kvax/os/testing.h"
#include "support/module_test.h"

namespace kvax::gpio {
namespace {

using support::control;
using support::eventually;

// Line 3 is pin 35 and line 2 pin 6 with every map code.
constexpr int kInputPin = 35;

struct Interrupt {
  int32_t handle;
  void* argument;
};
std::vector<Interrupt> interrupts;

void note(int32_t handle, void* argument) { interrupts.push_back({handle, argument}); }
void other(int32_t, void*) {}

void edge(int level) { control("pin " + std::to_string(kInputPin) + ' ' + std::to_string(level)); }

class Gpio : public testing::LeakCheckedTest {
 protected:
  void SetUp() override {
    interrupts.clear();
    input_ = kvax_gpio_open("/dev/gpio3", 0);
    ASSERT_GT(input_, 0);
  }
  void TearDown() override {
    kvax_gpio_close(input_);
    LeakCheckedTest::TearDown();
  }

  int32_t input_ = -1;
};

TEST_F(Gpio, NamesAreCheckedAndALineOpensOnce) {
  for (const char* name : {"/dev/GPIO11", "/dev/GPIO0", "/dev/GPIO", "/dev/GPIO1x", "/dev/gpo1",
                           "/dev/GPIO0001", "/dev/gpio3"}) {
    EXPECT_EQ(kvax_gpio_open(name, 0), -1) << name;
  }
  EXPECT_EQ(kvax_gpio_open(nullptr, 0), -1);
  const int32_t line = kvax_gpio_open("/dev/GPIO5", 0);
  EXPECT_GT(line, 0);
  EXPECT_EQ(kvax_gpio_open("/dev/GPIO5", 0), -1);
  EXPECT_EQ(kvax_gpio_close(line), 0);
  EXPECT_EQ(kvax_gpio_close(line), -1);
  EXPECT_EQ(kvax_gpio_close(-1), -1);
}

TEST_F(Gpio, InputsAreReadAndOutputsDriven) {
  uint32_t level = 9;
  edge(1);
  ASSERT_EQ(kvax_gpio_read(input_, &level), 0);
  EXPECT_EQ(level, 1u);
  EXPECT_EQ(kvax_gpio_write(input_, 1), -1);
  EXPECT_EQ(kvax_gpio_read(input_, nullptr), -1);

  const int32_t output = kvax_gpio_open("/dev/GPIO2", 0);
  ASSERT_EQ(kvax_gpio_ioctl(output, KVAX_GPIO_IOCTL_SET_DIR, KVAX_GPIO_OUTPUT), 0);
  EXPECT_EQ(kvax_gpio_read(output, &level), -1);
  EXPECT_EQ(kvax_gpio_write(output, 1), 0);
  EXPECT_EQ(control("pin 6"), "out 1");
  EXPECT_EQ(kvax_gpio_write(output, 2), 0);
  EXPECT_EQ(control("pin 6"), "out 0");
  EXPECT_EQ(kvax_gpio_ioctl(output, KVAX_GPIO_IOCTL_SET_DIR, 2), -1);
  EXPECT_EQ(kvax_gpio_ioctl(output, KVAX_GPIO_IOCTL_SET_PULL, 4), -1);
  EXPECT_EQ(kvax_gpio_ioctl(output, KVAX_GPIO_IOCTL_GET_DIR, nullptr), -1);
  EXPECT_EQ(kvax_gpio_ioctl(output, 18, 0), -1);
  EXPECT_EQ(kvax_gpio_close(output), 0);
}

TEST_F(Gpio, EdgesCallBackOrCount) {
  int context = 0;
  edge(0);
  ASSERT_EQ(kvax_gpio_ioctl(input_, KVAX_GPIO_IOCTL_SET_INTR_CB, note), 0);
  ASSERT_EQ(kvax_gpio_ioctl(input_, KVAX_GPIO_IOCTL_INIT_INTR, &context), 0);
  EXPECT_EQ(kvax_gpio_ioctl(input_, KVAX_GPIO_IOCTL_INIT_INTR, &context), -1);
  EXPECT_EQ(kvax_gpio_ioctl(input_, KVAX_GPIO_IOCTL_SET_INTR_CB, other), -1);
  EXPECT_EQ(kvax_gpio_ioctl(input_, KVAX_GPIO_IOCTL_SET_INTR_ARG, &interrupts), -1);
  edge(1);
  edge(0);  // Falling: not wanted.
  ASSERT_TRUE(eventually([] { return interrupts.size() == 1; }));
  EXPECT_EQ(interrupts[0].handle, input_);
  EXPECT_EQ(interrupts[0].argument, &context);

  ASSERT_EQ(kvax_gpio_ioctl(input_, KVAX_GPIO_IOCTL_SET_INTR_TYPE, KVAX_GPIO_COUNT), 0);
  for (int i = 0; i < 3; ++i) {
    edge(1);
    edge(0);
  }
  uint32_t count = 0;
  ASSERT_TRUE(eventually([&] {
    return kvax_gpio_ioctl(input_, KVAX_GPIO_IOCTL_GET_INTR_COUNT, &count) == 0 && count == 3;
  }));
  EXPECT_EQ(interrupts.size(), 1u);
  ASSERT_EQ(kvax_gpio_ioctl(input_, KVAX_GPIO_IOCTL_SET_INTR_COUNT, 0xFFFFFFFFu), 0);
  edge(1);
  ASSERT_TRUE(eventually([&] {
    return kvax_gpio_ioctl(input_, KVAX_GPIO_IOCTL_GET_INTR_COUNT, &count) == 0 && count == 0;
  }));

  ASSERT_EQ(kvax_gpio_ioctl(input_, KVAX_GPIO_IOCTL_DEINIT_INTR, 0), 0);
  ASSERT_EQ(kvax_gpio_ioctl(input_, KVAX_GPIO_IOCTL_SET_INTR_TYPE, KVAX_GPIO_CALL), 0);
  edge(0);
  edge(1);
  EXPECT_FALSE(eventually([] { return interrupts.size() > 1; }, 1000));
}

TEST_F(Gpio, AnInterruptQueuedForAClosedLineIsDropped) {
  ASSERT_EQ(kvax_gpio_ioctl(input_, KVAX_GPIO_IOCTL_SET_INTR_CB, note), 0);
  ASSERT_EQ(kvax_gpio_ioctl(input_, KVAX_GPIO_IOCTL_SET_INTR_TRIGGER, KVAX_GPIO_BOTH_EDGES), 0);
  const int32_t keeper = kvax_gpio_open("/dev/GPIO1", 0);  // Keeps the family up.
  ASSERT_EQ(kvax_gpio_ioctl(input_, KVAX_GPIO_IOCTL_INIT_INTR, nullptr), 0);
  {
    const platform::InterruptLock held;  // Nothing runs until the line is gone.
    edge(1);
    EXPECT_EQ(kvax_gpio_close(input_), 0);
  }
  EXPECT_FALSE(eventually([] { return !interrupts.empty(); }, 1000));
  input_ = kvax_gpio_open("/dev/GPIO3", 0);
  EXPECT_EQ(kvax_gpio_close(keeper), 0);
}

TEST_F(Gpio, WholeConfigurationsAndItemLists) {
  KVAX_GPIO_CFG config{};
  ASSERT_EQ(kvax_gpio_get_cfg(input_, &config), 0);
  EXPECT_EQ(config.state, uint32_t{KVAX_GPIO_INTR_OFF});
  config.pull = 3;
  config.callback = note;
  config.state = KVAX_GPIO_INTR_ON;
  config.trigger = 3;
  EXPECT_EQ(kvax_gpio_set_cfg(input_, &config), -1);
  config.trigger = KVAX_GPIO_RISING;
  ASSERT_EQ(kvax_gpio_set_cfg(input_, &config), 0);
  EXPECT_EQ(kvax_gpio_set_cfg(input_, &config), -1);  // Already on.
  config.state = KVAX_GPIO_INTR_KEEP;
  config.callback = other;
  EXPECT_EQ(kvax_gpio_set_cfg(input_, &config), -1);

  EXPECT_EQ(kvax_gpio_multi_ioctl(input_, 2, KVAX_GPIO_IOCTL_SET_INTR_TYPE,
                                  KVAX_GPIO_IOCTL_DEINIT_INTR, uintptr_t{0}, uintptr_t{0}),
            0);
  ASSERT_EQ(kvax_gpio_get_cfg(input_, &config), 0);
  EXPECT_EQ(config.state, uint32_t{KVAX_GPIO_INTR_OFF});
  EXPECT_EQ(config.pull, 3u);
  EXPECT_EQ(kvax_gpio_multi_ioctl(input_, 1, 99u, uintptr_t{0}), -1);

  const uint32_t requests[] = {KVAX_GPIO_IOCTL_SET_PULL, 99, KVAX_GPIO_IOCTL_INIT_INTR};
  const uintptr_t values[] = {1, 0, 0};
  EXPECT_EQ(kvax_gpio_apply_config_items(&config, 3, requests, values), 0);
  EXPECT_EQ(config.pull, 1u);
  EXPECT_EQ(config.state, uint32_t{KVAX_GPIO_INTR_ON});
  EXPECT_EQ(kvax_gpio_apply_config_items(nullptr, 3, requests, values), 0);
  EXPECT_EQ(kvax_gpio_get_cfg(input_, nullptr), -1);
}

}  // namespace
}  // namespace kvax::gpio
