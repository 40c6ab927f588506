#include "lwm2m/client/testing.h"

namespace lwm2m::testing {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;

constexpr Path kCount = {kSample, 0, 1};

class Observation : public ClientTest {
 protected:
  void SetUp() override { boot_registered(86400); }

  // The payload of the notification that comes within two seconds, or "held".
  std::string outcome() {
    farm.run_for(2 * kSecond);
    const auto notification = server.await_notification(0);
    return notification ? notification->payload : "held";
  }

  template <typename T>
  std::string after_setting(const Path& path, T number) {
    set(path, ValueView::of(number));
    return outcome();
  }
};

TEST_F(Observation, KeepsToPeriodsAndStepUntilItIsReset) {
  set_integer(kCount, 10);
  EXPECT_EQ(server.write_attributes("/16", "pmax=60").code, 204);
  EXPECT_EQ(server.write_attributes("/16/0/1", "pmin=10&st=2").code, 204);
  const CoapPacket first = server.observe("/16/0/1");
  EXPECT_EQ(first.payload, "10");

  farm.run_for(3 * kSecond);
  set_integer(kCount, 11);
  EXPECT_FALSE(server.await_notification(20 * kSecond)) << "less than a step";
  set_integer(kCount, 12);
  const CoapPacket stepped = server.await_notification(kSecond).value();
  EXPECT_EQ(stepped.payload, "12");
  EXPECT_EQ(stepped.token, first.token);
  EXPECT_EQ(stepped.observe, 2u);

  set_integer(kCount, 20);
  set_integer(kCount, 30);
  const CoapPacket delayed = server.await_notification().value();
  EXPECT_EQ(delayed.payload, "30");
  EXPECT_NEAR(delayed.time_ms - stepped.time_ms, 11 * kSecond, kTurnMs);

  set_integer(kCount, 31);
  const CoapPacket forced = server.await_notification(100 * kSecond).value();
  EXPECT_EQ(forced.payload, "31");
  EXPECT_EQ(forced.observe, 4u);
  EXPECT_NEAR(forced.time_ms - delayed.time_ms, 61 * kSecond, kTurnMs);

  second.reset(forced);
  server.reset(delayed);
  const auto last = server.await_notification(100 * kSecond);
  ASSERT_TRUE(last) << "neither a stranger's reset nor a stale one counts";
  server.reset(*last);
  EXPECT_FALSE(server.await_notification(200 * kSecond));
}

TEST_F(Observation, ComparesThresholdsWhateverTheWidthOfTheValue) {
  set(kCount, ValueView::of(int8_t{-20}));
  server.write_attributes("/16/0/1", "gt=-10");
  server.observe("/16/0/1");
  EXPECT_EQ(after_setting(kCount, int16_t{-15}), "held");
  EXPECT_EQ(after_setting(kCount, int32_t{-5}), "-5");
  EXPECT_EQ(after_setting(kCount, int64_t{7}), "held");
  EXPECT_EQ(server.write_attributes("/16/0/1", "gt&st=5").code, 204);
  EXPECT_EQ(after_setting(kCount, (int64_t{1} << 32) - 5), "4294967291");

  const Path level = {kSample, 0, 2};
  set(level, ValueView::of(3.0F));
  server.write_attributes("/16/0/2", "lt=1.5");
  server.observe("/16/0/2");
  EXPECT_EQ(after_setting(level, 2.0), "held");
  EXPECT_EQ(after_setting(level, 1.25F), "1.250000");
}

TEST_F(Observation, RefusesBadAttributesWhole) {
  server.observe("/16/0/1");
  for (const char* query : {"pmin=20&pmax=10", "gt=10&lt=5&st=3", "st=99&foo=1", "st=99&pmin=x",
                            "st=99&gt=high", "st=99&lt=nan", "pmin=90000", "cancel=1&pmax=z"}) {
    EXPECT_EQ(server.write_attributes("/16/0/1", query).code, 400) << query;
  }
  EXPECT_EQ(after_setting(kCount, 1), "1");
  EXPECT_EQ(server.write_attributes("/16/0/9", "pmin=1").code, 405);
  EXPECT_EQ(server.write_attributes("/16/3", "pmin=1").code, 404);
  EXPECT_EQ(server.write_attributes("/16/0/2", "gt=10&lt=5&st=2&pmin=5&pmax=0").code, 204);
}

TEST_F(Observation, EndsByCancellationOrDeletion) {
  server.observe("/16/0/1");
  EXPECT_EQ(server.cancel_observation("/16/0/1").payload, "0");
  EXPECT_EQ(after_setting(kCount, 1), "held");

  server.observe("/16/0/1");
  server.write_attributes("/16/0/1", "cancel=1");
  EXPECT_EQ(after_setting(kCount, 2), "held");

  server.observe("/16/0/1");
  server.remove("/16/0");
  server.post("/16");
  EXPECT_EQ(after_setting(kCount, 3), "held");

  EXPECT_EQ(server.observe("/16/0/1", CoapPacket::kLinkFormat).code, 405);
  EXPECT_EQ(server.observe("/16/0/300").code, 404);
  EXPECT_EQ(after_setting(kCount, 4), "held");
}

TEST_F(Observation, OfAnObjectSeesValuesAndInstances) {
  const std::string before = server.observe("/16").payload;
  const std::string text(900, 'x');
  set({kSample, 0, 0}, std::string_view(text));
  const std::string whole = server.get("/16").payload;
  EXPECT_GT(whole.size(), 900u);
  EXPECT_EQ(outcome(), whole);

  Lwm2mClient_NotifyAllChanged(*client);
  EXPECT_EQ(outcome(), "held") << "nothing has changed";
  Lwm2mClient_AddObjectInstance(*client, {kSample, 1});
  EXPECT_GT(outcome().size(), whole.size());
  Lwm2mClient_DeleteObjectInstance(*client, {kSample, 1});
  EXPECT_EQ(outcome(), whole);
}

TEST_F(Observation, AnnouncesItselfAndWaitsForTheRadio) {
  agent.custom_values[{kSample, 0, 0, 0}] = "old";
  server.write_attributes("/16/0/0", "pmin=20");
  EXPECT_EQ(server.observe("/16/0/0").payload, "old");
  agent.guard = 5;
  agent.radio_on = false;
  agent.custom_values[{kSample, 0, 0, 0}] = "new";
  Lwm2mClient_NotifyChangedAllClients({&client, 1}, {kSample, 0, 0});
  farm.run_for(14 * kSecond);
  EXPECT_THAT(agent.events, IsEmpty());
  farm.run_for(30 * kSecond);
  EXPECT_THAT(agent.events, Contains("64").Times(1));
  EXPECT_EQ(outcome(), "held");
  agent.radio_on = true;
  EXPECT_EQ(outcome(), "new");
}

TEST_F(Observation, AChangeIsNotifiedOnlyWhereItsResourceIsObserved) {
  agent.custom_values[{kSample, 0, 0, 0}] = "old";
  EXPECT_EQ(server.observe("/16/0/0").payload, "old");
  agent.custom_values[{kSample, 0, 0, 0}] = "new";
  EXPECT_EQ(Lwm2mClient_NotifyChangedIfExists(*client, kCount), Result::kSuccess);
  EXPECT_EQ(outcome(), "held") << "not observed";
  EXPECT_EQ(Lwm2mClient_NotifyChangedIfExists(*client, {kSample, 0, 0, 0}), Result::kSuccess);
  EXPECT_EQ(outcome(), "new") << "a resource instance stands for its resource";
  EXPECT_EQ(Lwm2mClient_NotifyChangedIfExists(*client, Path{}), Result::kMissingArgument);
}

}  // namespace
}  // namespace lwm2m::testing
