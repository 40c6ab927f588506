#include "lwm2m/agent/connectivity.h"

#include <string>

#include "kvax/os/timer.h"
#include "lwm2m/agent/task_table.h"
#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

constexpr uint8_t kApnClass = 1;

class ConnectivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_task_table();
    set_required_action(nullptr, Action::kRunning);
  }
  PdpService pdp_;
};

TEST(RadioWindowTest, StateFollowsTheClock) {
  const struct {
    RadioWindow window;
    int64_t now;
    RadioState state;
  } cases[] = {
      {{0, 0}, 100, RadioState::kNoWindow},
      {{200, 100}, 150, RadioState::kNoWindow},  // Ends before it starts.
      {{100, 160}, 99, RadioState::kBefore},
      {{100, 160}, 100, RadioState::kInside},
      {{100, 160}, 159, RadioState::kInside},
      {{100, 160}, 160, RadioState::kExpired},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(test.window.state_at(test.now), test.state) << test.now;
  }
}

TEST_F(ConnectivityTest, AMinuteWithoutRadioEndsByItself) {
  ASSERT_EQ(pdp_.activate_apn_class(kApnClass), 0);
  const uint8_t cid = task_cid();
  ASSERT_NE(cid, 0);

  const uint64_t start = kvax::uptime_ms();
  ASSERT_EQ(set_disable_radio_period(nullptr, 1), 0);
  EXPECT_EQ(operating_mode(), kModeLowPower);
  EXPECT_EQ(disable_radio_period(), 1);
  EXPECT_EQ(check_radio_state(), RadioState::kInside);
  // Without the network the modem drops the call.
  EXPECT_TRUE(support::eventually([&] { return !pdp_.is_cid_active(cid); }));

  // Nobody asks: the re-check timer notices the end within its period.
  ASSERT_TRUE(support::eventually([] { return operating_mode() == kModeOnline; }, 80'000));
  const uint64_t elapsed = kvax::uptime_ms() - start;
  EXPECT_GE(elapsed, 60'000u);
  EXPECT_LE(elapsed, 60'000u + kRadioRecheckMs + 1000);
  EXPECT_EQ(disable_radio_period(), 0);
  EXPECT_EQ(check_radio_state(), RadioState::kNoWindow);
  EXPECT_EQ(pdp_.activate_apn_class(kApnClass), 0);
}

TEST_F(ConnectivityTest, EndingTheWindowEarlyTurnsTheRadioOn) {
  ASSERT_EQ(set_disable_radio_period(nullptr, 30), 0);
  ASSERT_EQ(operating_mode(), kModeLowPower);
  ASSERT_EQ(set_disable_radio_period(nullptr, 0), 0);
  EXPECT_EQ(operating_mode(), kModeOnline);
  EXPECT_EQ(check_radio_state(), RadioState::kNoWindow);
}

TEST_F(ConnectivityTest, AContextThatComesUpIsNotified) {
  ASSERT_EQ(pdp_.activate_apn_class(kApnClass), 0);
  EXPECT_TRUE(support::eventually([] { return context_notify(); }));
  set_context_notify(nullptr, false);
  ASSERT_EQ(pdp_.deactivate_apn_class(kApnClass), 0);
  EXPECT_FALSE(pdp_.is_class_active(kApnClass));
  EXPECT_FALSE(context_notify());
}

TEST_F(ConnectivityTest, AContextWithALongApnComesUp) {
  const uint8_t cid = pdp_.apn_class_to_cid(kApnClass);
  const std::string apn = "long." + std::string(90, 'a') + ".example";
  ASSERT_EQ(kvax_pdp_APN_set(pdp_.handle(), cid, apn.c_str()), KVAX_SUCCESS);
  ASSERT_EQ(pdp_.apn_of_cid(cid)->view(), apn);
  EXPECT_EQ(pdp_.activate_apn_class(kApnClass), 0);
  EXPECT_EQ(support::control("data call " + std::to_string(cid)).substr(0, 4 + apn.size()),
            "apn=" + apn);
}

TEST_F(ConnectivityTest, ActivationGivesUpAfterItsAttempts) {
  support::control("data refuse on");
  const uint64_t start = kvax::uptime_ms();
  EXPECT_EQ(pdp_.activate_apn_class(kApnClass), -1);
  // Each attempt waits its time; the modem's answers add a little.
  const uint64_t elapsed = kvax::uptime_ms() - start;
  EXPECT_GE(elapsed, uint64_t{kActivationAttempts} * kActivationWaitMs);
  EXPECT_LT(elapsed, uint64_t{kActivationAttempts + 1} * kActivationWaitMs);
  EXPECT_EQ(support::trace_count("activating context..."), size_t{kActivationAttempts});
  EXPECT_TRUE(support::traced("varlo_lwm2m_utils_activate_apnclass ERROR. Force EXIT"));
}

TEST_F(ConnectivityTest, ActivationStopsWhenTheAgentIsToStop) {
  support::control("data refuse on");
  set_required_action(nullptr, Action::kStopping);
  EXPECT_EQ(pdp_.activate_apn_class(kApnClass), -1);
  EXPECT_FALSE(support::traced("activating context..."));
}

TEST_F(ConnectivityTest, AClassWithoutAContextFails) {
  EXPECT_EQ(pdp_.activate_apn_class(200), -1);
  EXPECT_TRUE(support::traced("kvax_pdp_apnclass2cid fails."));
}

}  // namespace
}  // namespace lwm2m::agent
