#include "kvax/os/timer.h"

#include "kvax/os/attributes.h"
#include "kvax/os/testing.h"
#include "support/module_test.h"

namespace kvax::testing {
namespace {

using ::testing::ElementsAre;

// Notes when it is called, in microseconds since it was made.
struct Expiries {
  void note() { times.push_back(platform::uptime_us() - start); }

  platform::Micros start = platform::uptime_us();
  std::vector<platform::Micros> times;
};

using Timers = LeakCheckedTest;

TEST_F(Timers, FireInOrderAndRepeatUntilStopped) {
  Expiries expiries;
  Timer periodic, once;
  HwTimer brief;
  ASSERT_TRUE(periodic.create<&Expiries::note>({.period = Ticks{2}, .periodic = true}, &expiries) &&
              once.create<&Expiries::note>({}, &expiries) &&
              brief.create<&Expiries::note>({.period_us = 50}, &expiries));
  EXPECT_TRUE(once.start(Ticks{3}) && periodic.start() && brief.start());
  sleep_ticks(Ticks{5});
  EXPECT_TRUE(periodic.running());
  EXPECT_FALSE(once.running() || brief.running());
  EXPECT_TRUE(periodic.stop() && once.stop());
  sleep_ticks(Ticks{5});
  EXPECT_THAT(expiries.times, ElementsAre(100, 20'000, 30'000, 40'000));
}

TEST_F(Timers, StartAnewWithPeriodsBeyond32BitsOfMicroseconds) {
  constexpr uint32_t kDayInTicks = 24 * 60 * 60 * 100;
  Expiries expiries;
  Timer timer;
  ASSERT_TRUE(timer.create<&Expiries::note>({.period = Ticks{2}}, &expiries) && timer.start());
  sleep_ticks(Ticks{1});
  ASSERT_TRUE(timer.start(Ticks{kDayInTicks}));
  sleep_ticks(Ticks{2 * kDayInTicks});
  EXPECT_THAT(expiries.times, ElementsAre((kDayInTicks + 1) * platform::kMicrosPerTick));
}

TEST_F(Timers, TellTheTimeLeftAndRefuseChangesWhileRunning) {
  KVAX_OS_TMR_HANDLE timer;
  EXPECT_EQ(from_items(kvax_os_tmr_setAttrItem, kvax_os_tmr_init)(&timer), KVAX_OS_BAD_PERIOD);
  ASSERT_EQ(from_items(kvax_os_tmr_setAttrItem, kvax_os_tmr_init, Item(KVAX_OS_TMR_PERIOD, 100),
                       Item(KVAX_OS_TMR_AUTO_START, true))(&timer),
            KVAX_OS_SUCCESS);
  sleep_ticks(Ticks{30});
  EXPECT_EQ(item_of(kvax_os_tmr_getItem, timer, KVAX_OS_TMR_REMAINING), 69u);

  const std::pair<uint32_t, KVAX_OS_RESULT_E> changes[] = {
      {KVAX_OS_TMR_CALLBACK_FUNCTION, KVAX_OS_CALLBACK_IN_USE},
      {KVAX_OS_TMR_ARGUMENT, KVAX_OS_ARGUMENT_IN_USE},
      {KVAX_OS_TMR_PERIOD, KVAX_OS_PERIOD_IN_USE},
      {KVAX_OS_TMR_PERIODIC, KVAX_OS_PERIODIC_IN_USE},
      {KVAX_OS_TMR_AUTO_START, KVAX_OS_INVALID},
      {KVAX_OS_ITEM_USER_NAME, KVAX_OS_SUCCESS}};
  for (const auto& [item, result] : changes) EXPECT_EQ(kvax_os_tmr_setItem(timer, item, 0), result);

  kvax_os_tmr_stop(timer);
  EXPECT_EQ(item_of(kvax_os_tmr_getItem, timer, KVAX_OS_TMR_REMAINING), 0u);
  EXPECT_EQ(kvax_os_tmr_setItem(timer, KVAX_OS_TMR_PERIOD, 0), KVAX_OS_INVALID);
  EXPECT_EQ(kvax_os_tmr_setItem(timer, KVAX_OS_TMR_PERIODIC, true), KVAX_OS_SUCCESS);
  kvax_os_tmr_start(timer);
  sleep_ticks(Ticks{230});
  EXPECT_EQ(item_of(kvax_os_tmr_getItem, timer, KVAX_OS_TMR_REMAINING), 69u);
  kvax_os_tmr_deinit(timer);
}

TEST_F(Timers, CallbacksMaySleepAndDeleteTheirOwnTimer) {
  static constinit Timer timer;
  static int calls = 0;
  const auto callback = [](KVAX_OS_TMR_HANDLE, void*) {
    timer.reset();
    sleep_ms(50);
    ++calls;
  };
  ASSERT_TRUE(timer.create({.periodic = true}, callback, nullptr));
  timer.start();
  sleep_ms(500);
  EXPECT_EQ(calls, 1);
}

TEST_F(Timers, HardwareOnesHaveCodesOfTheirOwn) {
  KVAX_HWTMR_HANDLE timer;
  const auto init = [&](Item item) {
    return from_items(kvax_hwTmr_setAttrItem, kvax_hwTmr_init, item)(&timer);
  };
  EXPECT_EQ(init({KVAX_HWTMR_PERIOD_TICKS, 0}), KVAX_HWTMR_BAD_PERIOD);
  EXPECT_EQ(init({KVAX_HWTMR_PERIOD_US, 0}), KVAX_HWTMR_BAD_PERIOD);
  EXPECT_EQ(init({KVAX_OS_ITEM_NAME, "x"}), KVAX_HWTMR_INVALID);
  ASSERT_EQ(init({KVAX_HWTMR_PERIOD_TICKS, 3}), KVAX_HWTMR_SUCCESS);

  uintptr_t period = 0;
  kvax_hwTmr_getItem(timer, KVAX_HWTMR_PERIOD_US, &period);
  EXPECT_EQ(period, 30'000u);
  EXPECT_EQ(kvax_hwTmr_stop(timer), KVAX_HWTMR_NEVER_STARTED);
  kvax_hwTmr_start(timer);
  EXPECT_EQ(kvax_hwTmr_setItem(timer, KVAX_HWTMR_PERIOD_US, 500), KVAX_HWTMR_PERIOD_IN_USE);
  sleep_ticks(Ticks{4});
  EXPECT_EQ(kvax_hwTmr_stop(timer), KVAX_HWTMR_ALREADY_STOPPED);
  EXPECT_EQ(kvax_hwTmr_setItem(timer, KVAX_HWTMR_PERIOD_US, 0), KVAX_HWTMR_BAD_PERIOD);
  EXPECT_EQ(kvax_hwTmr_setItem(timer, KVAX_HWTMR_AUTO_START, true), KVAX_HWTMR_INVALID);
  kvax_hwTmr_deinit(timer);
}

TEST_F(Timers, AHardwareOneWithoutMemoryStillConsumesItsAttributes) {
  KVAX_HWTMR_ATTR_HANDLE attr;
  kvax_hwTmr_setAttrItem(&attr, 2, KVAX_HWTMR_ITEM_CREATE, KVAX_HWTMR_PERIOD_US, nullptr, 500);
  const HeapHog hog;
  KVAX_HWTMR_HANDLE timer;
  EXPECT_EQ(kvax_hwTmr_init(&timer, &attr), KVAX_HWTMR_NO_MEMORY);
  EXPECT_EQ(attr, nullptr);
}

}  // namespace
}  // namespace kvax::testing
