#include "kvax/rtc.h"

#include "kvax/os/task.h"
#include "kvax/qmi/qmi.h"
#include "platform/kernel.h"
#include "platform/pmic.h"
#include "support/module_test.h"

namespace {

using support::control;

constexpr KVAX_RTC_TIME kLeapDay = {.second = 50,
                                    .minute = 59,
                                    .hour = 23,
                                    .day = 29,
                                    .month = 2,
                                    .year = 2024,
                                    .time_zone = -22,
                                    .daylight_saving = 1};
constexpr uint32_t kLeapDaySeconds = 1709251190;

template <typename Field, typename Value>
KVAX_RTC_TIME changed(Field KVAX_RTC_TIME::*field, Value value) {
  KVAX_RTC_TIME time = kLeapDay;
  time.*field = static_cast<Field>(value);
  return time;
}

class Rtc : public testing::Test {
 protected:
  int32_t set(int32_t request, const KVAX_RTC_TIME& time, int alarm_id = KVAX_RTC_ALARM_ID) {
    return kvax_rtc_ioctl(rtc_, request, &time, alarm_id);
  }
  uint32_t seconds() {
    KVAX_RTC_TIMEVAL now = {};
    EXPECT_EQ(kvax_rtc_ioctl(rtc_, KVAX_RTC_GET_TIMEVAL, &now), 0);
    return now.seconds;
  }

  const int32_t rtc_ = kvax_rtc_open("/dev/rtc0", 0);
};

TEST_F(Rtc, OpensOnlyInstanceZero) {
  EXPECT_EQ(kvax_rtc_open("/dev/rtc1", 0), -1);
  EXPECT_EQ(kvax_rtc_open("/dev/tty0", 0), -1);
  EXPECT_GT(kvax_rtc_open("/dev/rtc", 0), rtc_);
  EXPECT_EQ(kvax_rtc_ioctl(rtc_, KVAX_RTC_GET_TIME, nullptr), -1);
  EXPECT_EQ(kvax_rtc_close(rtc_), 0);
  EXPECT_EQ(set(KVAX_RTC_SET_TIME, kLeapDay), -1);
}

TEST_F(Rtc, RunsOnFromTheTimeThatWasSet) {
  ASSERT_EQ(set(KVAX_RTC_SET_TIME, kLeapDay), 0);
  EXPECT_EQ(seconds(), kLeapDaySeconds);
  kvax::sleep_ms(15'000);
  KVAX_RTC_TIME now = {};
  ASSERT_EQ(kvax_rtc_ioctl(rtc_, KVAX_RTC_GET_TIME, &now), 0);
  EXPECT_THAT(now, testing::FieldsAre(5, 0, 0, 1, 3, 0, 2024, -22, 1));

  KVAX_RTC_TIMEVAL epoch = {315964799, 0};
  EXPECT_EQ(kvax_rtc_ioctl(rtc_, KVAX_RTC_SET_TIMEVAL, &epoch), -1);
  ++epoch.seconds;
  EXPECT_EQ(kvax_rtc_ioctl(rtc_, KVAX_RTC_SET_TIMEVAL, &epoch), 0);
  EXPECT_EQ(seconds(), epoch.seconds);
}

// The calendar keeps local time, and the seconds are its own count: setting them neither takes the
// zone off nor changes it.
TEST_F(Rtc, TheSecondsCountTheLocalCalendarInItsZone) {
  ASSERT_EQ(set(KVAX_RTC_SET_TIME, changed(&KVAX_RTC_TIME::year, 2028)), 0);
  const KVAX_RTC_TIMEVAL leap_day = {kLeapDaySeconds, 0};
  ASSERT_EQ(kvax_rtc_ioctl(rtc_, KVAX_RTC_SET_TIMEVAL, &leap_day), 0);
  KVAX_RTC_TIME now = {};
  ASSERT_EQ(kvax_rtc_ioctl(rtc_, KVAX_RTC_GET_TIME, &now), 0);
  EXPECT_THAT(now, testing::FieldsAre(50, 59, 23, 29, 2, 0, 2024, -22, 1));
}

TEST_F(Rtc, RefusesImpossibleTimesBeforeChangingAnything) {
  using T = KVAX_RTC_TIME;
  ASSERT_EQ(set(KVAX_RTC_SET_TIME, changed(&T::year, 2000)), 0);
  const uint32_t before = seconds();
  for (const T& time :
       {changed(&T::year, 2100), changed(&T::year, 1996), changed(&T::year, 2104),
        changed(&T::month, 13), changed(&T::day, 0), changed(&T::hour, 24), changed(&T::second, 60),
        changed(&T::time_zone, 97), changed(&T::time_zone, -97), changed(&T::daylight_saving, 3)}) {
    EXPECT_EQ(set(KVAX_RTC_SET_TIME, time), -1);
  }
  EXPECT_EQ(seconds(), before);
}

TEST_F(Rtc, TheAlarmReachesThePmicAndTheModemsRecord) {
  const KVAX_RTC_TIME alarm = changed(&KVAX_RTC_TIME::second, 57);
  ASSERT_EQ(set(KVAX_RTC_SET_TIME, kLeapDay), 0);
  EXPECT_EQ(set(KVAX_RTC_SET_ALARM, kLeapDay), -1);
  EXPECT_EQ(set(KVAX_RTC_SET_ALARM, alarm, 2), -1);
  ASSERT_EQ(set(KVAX_RTC_SET_ALARM, alarm), 0);
  EXPECT_EQ(platform::pmic::alarm_seconds(), *platform::pmic::rtc_seconds() + 7);
  EXPECT_THAT(control("nv 50044"), testing::StrCaseEq(std::string(50, '0') +
                                                      "07000000FFFFFFFFFDDC0B530000010000000101"));

  ASSERT_EQ(kvax_rtc_ioctl(rtc_, KVAX_RTC_CLEAR_ALARM, KVAX_RTC_ALARM_ID), 0);
  EXPECT_FALSE(platform::pmic::alarm_seconds());
  EXPECT_EQ(control("nv 50044"), std::string(90, '0'));

  for (const char* fault : {"fault pmic 1", "fault pmic 2", "fault pmic 3"}) {
    control(fault);
    EXPECT_EQ(set(KVAX_RTC_SET_ALARM, alarm), -1) << fault;
  }
}

TEST_F(Rtc, AModemThatFailsOrStaysSilentFailsOnlyThatRequest) {
  KVAX_RTC_TIME now;
  for (const std::string mood : {"refuse", "silent"}) {
    control("fault modem " + mood + " vendor 7");
    control("fault modem " + mood + " vendor 8");
    EXPECT_EQ(set(KVAX_RTC_SET_TIME, kLeapDay), -1) << mood;
    EXPECT_EQ(kvax_rtc_ioctl(rtc_, KVAX_RTC_GET_TIME, &now), -1) << mood;
  }
  control("fault modem normal vendor");
  EXPECT_EQ(kvax_rtc_ioctl(rtc_, KVAX_RTC_GET_TIME, &now), 0);
}

TEST_F(Rtc, ASilentNvServiceCostsARequestOnlyTheBoundOfItsQuestions) {
  KVAX_RTC_TIME now;
  control("fault modem silent vendor");
  const uint64_t start = platform::uptime_ms();
  EXPECT_EQ(kvax_rtc_ioctl(rtc_, KVAX_RTC_GET_TIME, &now), -1);
  EXPECT_LE(platform::uptime_ms() - start, 2 * kvax::kAnswerTimeoutMs);
  control("fault modem normal vendor");
  EXPECT_EQ(kvax_rtc_ioctl(rtc_, KVAX_RTC_GET_TIME, &now), 0);
}

}  // namespace
