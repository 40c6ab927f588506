#include "lwm2m/objects/modem/statistics_object.h"

#include "kvax/os/timer.h"
#include "lwm2m/client/testing.h"
#include "simulator/modem/uim.h"

namespace lwm2m::objects {
namespace {

using testing::ClientTest;
using testing::kSecond;

class CountingSmsManager final : public SmsReceiveCounter {
 public:
  void reset() override { count = 0; }
  void set_counting(bool on) override { counting = on; }
  uint32_t received() override { return count; }
  void receive() { count += counting ? 1 : 0; }

  bool counting = false;
  uint32_t count = 0;
};

class Statistics : public ClientTest {
 protected:
  void start(Profile profile) {
    boot_registered();
    object.emplace(profile, &sms);
    ASSERT_EQ(define_statistics_object(*client, *object), Result::kSuccess);
  }
  void TearDown() override {
    end_statistics_collector();
    power_off();
    object.reset();
    ClientTest::TearDown();
  }

  int64_t integer_at(int32_t resource) {
    Value value;
    EXPECT_EQ(Lwm2mClient_Read(*client, {7, 0, resource}, value), Code::kContent);
    EXPECT_EQ(value.size(), 4u);
    return value.view().integer().value_or(-1);
  }
  bool collecting() { return collector_state().collecting; }

  CountingSmsManager sms;
  std::optional<StatisticsObject> object;
};

TEST_F(Statistics, APeriodRunsOutInSlicesOfThreeMinutes) {
  start(Profile::kVarlo);
  EXPECT_EQ(server.put("/7/0/8", "600").code, 204);
  EXPECT_EQ(server.get("/7/0/8").payload, "600");
  const uint64_t started = kvax::uptime_ms();
  EXPECT_EQ(server.post("/7/0/6").code, 204);
  EXPECT_TRUE(sms.counting);
  sms.receive();

  ASSERT_TRUE(support::eventually([this] { return collector_state().samples == 1; }, 200'000));
  EXPECT_NEAR(static_cast<double>(kvax::uptime_ms() - started), 180'000, 1'000);
  EXPECT_EQ(collector_state().remaining_ms, 240'000u);
  EXPECT_EQ(server.post("/7/0/7").code, 204) << "a period of its own: Stop changes nothing";
  EXPECT_TRUE(collecting());

  ASSERT_TRUE(support::eventually([this] { return !collecting(); }, 500'000));
  EXPECT_NEAR(static_cast<double>(kvax::uptime_ms() - started), 600'000, 1'000);
  EXPECT_TRUE(support::eventually([] { return collector_state().samples == 4; }));
  EXPECT_FALSE(sms.counting);
  sms.receive();
  EXPECT_EQ(integer_at(1), 1) << "counted while the collection ran";
}

TEST_F(Statistics, WithoutAPeriodItSamplesUntilStop) {
  start(Profile::kVarlo);
  EXPECT_EQ(server.post("/7/0/6").code, 204);
  ASSERT_TRUE(support::eventually([] { return collector_state().samples == 3; }, 600'000));
  EXPECT_TRUE(collecting());
  EXPECT_EQ(server.post("/7/0/7").code, 204);
  EXPECT_FALSE(collecting());
  EXPECT_FALSE(sms.counting);
  const uint32_t samples = collector_state().samples;
  farm.run_for(400 * kSecond);
  EXPECT_EQ(collector_state().samples, samples);
}

TEST_F(Statistics, CountsSentSmsAcrossTheWrapOfTheModemsCounter) {
  start(Profile::kVarlo);
  modem::sim().last_sms_reference = 250;
  EXPECT_EQ(server.post("/7/0/6").code, 204);
  modem::sim().last_sms_reference = 0;
  EXPECT_EQ(integer_at(0), 6) << "a count of 0 is a reading too";
  modem::sim().last_sms_reference = 3;
  EXPECT_EQ(integer_at(0), 9);
  EXPECT_EQ(server.get("/7/0/0").payload, "9");
  EXPECT_EQ(integer_at(2), 0);
  EXPECT_EQ(integer_at(3), 0);

  // A new Start counts from zero again.
  EXPECT_EQ(server.post("/7/0/6").code, 204);
  EXPECT_EQ(integer_at(0), 0);
}

TEST(StatisticsSamples, AddTheGrowthOfTheirSources) {
  CounterSample sms{250, 250, 0};
  add_sms_sample(sms, 3);
  EXPECT_EQ(sms.total, 9u);
  add_sms_sample(sms, 10);
  EXPECT_EQ(sms.total, 16u);
  add_sms_sample(sms, 300);
  EXPECT_EQ(sms.total, 16u) << "no 8-bit value";

  CounterSample tx{100, 100, 0}, rx{50, 50, 0};
  add_data_sample(tx, rx, {160, 70});
  EXPECT_EQ(tx.total, 60u);
  EXPECT_EQ(rx.total, 20u);
  add_data_sample(tx, rx, {170, 10});
  EXPECT_EQ(tx.total + tx.base + rx.total + rx.base, 0u) << "a source that was reset";
  add_data_sample(tx, rx, {5, 5});
  EXPECT_EQ(tx.total, 5u);
}

TEST_F(Statistics, TheTmoProfileHasTheDataCountersAlone) {
  start(Profile::kTmo);
  EXPECT_EQ(server.get("/7/0/2").code, 205);
  EXPECT_EQ(server.get("/7/0/0").code, 404);
  EXPECT_EQ(server.get("/7/0/8").code, 404);
  EXPECT_EQ(server.put("/7/0/2", "1").code, 405);
}

TEST_F(Statistics, OtherProfilesHaveNoObject) {
  start(Profile::kCustom);
  EXPECT_NE(Lwm2mClient_CheckPath(*client, {7}), Result::kSuccess);
}

}  // namespace
}  // namespace lwm2m::objects
