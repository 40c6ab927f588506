#include "lwm2m/agent/services.h"

#include <string>

#include "kvax/net.h"
#include "kvax/os/task.h"
#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

constexpr Service kAllServices[] = {Service::kNet, Service::kSms, Service::kSys, Service::kPsm};
constexpr uint8_t kLteM1Edrx = KVAX_NET_EDRX_LTE_M1;

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { init_task_table(); }
  // What a task opens it closes: the heap must be as it was.
  void TearDown() override {
    for (const Service service : kAllServices) EXPECT_EQ(service_deinit(service), 0);
  }
};

TEST_F(ServicesTest, NetworkAnswersAreStoredForTheAskingTask) {
  support::control("network set lte power=-97 quality=-12 id=4660 area=77 mcc=222 mnc=10");
  EXPECT_FALSE(service_is_open(Service::kNet));
  EXPECT_EQ(net_signal_strength(), -97);
  EXPECT_TRUE(service_is_open(Service::kNet)) << "opened on first use and kept";
  EXPECT_NE(getTaskLwm2mHandle(nullptr, HandleSlot::kNetFlags), nullptr);
  EXPECT_EQ(net_link_quality(), -12);
  EXPECT_EQ(net_cell_id(), 4660u);
  EXPECT_EQ(net_area_code(), 77);
  EXPECT_EQ(net_mcc(), 222);
  EXPECT_EQ(net_mnc(), 10);
  EXPECT_TRUE(net_registration_status().has_value());
  EXPECT_TRUE(net_access_technology().has_value());
  int32_t stored = 0;
  ASSERT_EQ(getTaskLwm2mNetHandleData(nullptr, NetData::kCellId, &stored), 0);
  EXPECT_EQ(stored, 4660);
}

TEST_F(ServicesTest, ARefusalIsToldFromAnAnswerAndKeepsTheLastValue) {
  support::control("network set lte id=4660");
  ASSERT_EQ(net_cell_id(), 4660u);
  support::control("fault modem refuse nas");
  support::control("network set lte id=4661");
  EXPECT_EQ(net_cell_id(), std::nullopt);
  int32_t result = 0;
  ASSERT_EQ(getTaskLwm2mNetHandleLastResult(nullptr, &result), 0);
  EXPECT_NE(result, kServiceOk);
  int32_t stored = 0;
  ASSERT_EQ(getTaskLwm2mNetHandleData(nullptr, NetData::kCellId, &stored), 0);
  EXPECT_EQ(stored, 4660);
  support::control("fault modem normal nas");
  EXPECT_EQ(net_cell_id(), 4661u);
}

TEST_F(ServicesTest, ASilentServiceFailsTheRequestAndTheNextIsServed) {
  support::control("network set lte id=4660");
  support::control("fault modem silent nas");
  EXPECT_EQ(net_cell_id(), std::nullopt);
  support::control("fault modem normal nas");
  support::control("network set lte id=4661");
  EXPECT_EQ(net_cell_id(), 4661u);
}

TEST_F(ServicesTest, EdrxIsKeptUnderTheTechnologyThatWasAskedFor) {
  support::control("network set lte ciot=2");
  ASSERT_EQ(net_set_edrx(kLteM1Edrx, {.value = 0x27, .mode = 1}), kServiceOk);
  const auto edrx = net_edrx(kLteM1Edrx);
  ASSERT_TRUE(edrx);
  EXPECT_EQ(edrx->value, 0x27);
  EXPECT_EQ(edrx->mode, 1);
  EXPECT_EQ(net_set_edrx(kLteM1Edrx, {.value = 0x27, .mode = 2}), kServiceRefused);
  EXPECT_EQ(net_edrx(kEdrxTechnologies), std::nullopt);
}

TEST_F(ServicesTest, TheSmsCentreIsReadAndWrittenWithinItsLength) {
  ASSERT_EQ(sms_set_centre("393351234567"), kServiceOk);
  EXPECT_EQ(sms_centre()->view(), "393351234567");
  EXPECT_EQ(support::control("sms sca"), "393351234567");
  EXPECT_EQ(sms_set_centre(std::string(kSmsCentreMax + 1, '1')), kServiceRefused);
  EXPECT_EQ(sms_centre()->view(), "393351234567");
}

TEST_F(ServicesTest, TheOperatingModeIsSetAndReadBack) {
  ASSERT_EQ(sys_operating_mode(), 0);
  ASSERT_EQ(sys_set_operating_mode(1, false), kServiceOk);
  EXPECT_EQ(sys_operating_mode(), 1);
  EXPECT_EQ(sys_set_operating_mode(kMaxOperatingMode + 1, false), kServiceFailed);
  ASSERT_EQ(sys_set_operating_mode(0, false), kServiceOk);
  EXPECT_EQ(sys_operating_mode(), 0);
}

// A flag left set, by a mode report or an answer that came late, is not the answer to the next
// request: the mode read is the modem's, not what the entry held.
TEST_F(ServicesTest, ALeftoverFlagIsNoAnswer) {
  ASSERT_EQ(sys_set_operating_mode(1, false), kServiceOk);
  ASSERT_EQ(setTaskLwm2mSysHandleOpMode(nullptr, 3), 0);
  const auto flags =
      static_cast<KVAX_OS_EV_HANDLE>(getTaskLwm2mHandle(nullptr, HandleSlot::kSysFlags));
  ASSERT_EQ(set_service_flags(flags, 4), 0);
  EXPECT_EQ(sys_operating_mode(), 1);
  ASSERT_EQ(sys_set_operating_mode(0, false), kServiceOk);
}

TEST_F(ServicesTest, PowerSavingParametersFollowTheModem) {
  support::control("psm enabled=1 active=30 periodic=3600");
  EXPECT_EQ(psm_param(PsmParam::kEnabled), 1u);
  EXPECT_EQ(psm_param(PsmParam::kActiveTimer), 30u);
  EXPECT_EQ(psm_param(PsmParam::kPeriodicTimer), 3600u);
  EXPECT_EQ(psm_set_param(PsmParam::kEnabled, 2), kServiceRefused);
  ASSERT_EQ(psm_set_param(PsmParam::kEnabled, 0), kServiceOk);
  EXPECT_EQ(psm_param(PsmParam::kEnabled), 0u);
  ASSERT_EQ(psm_set_param(PsmParam::kActiveTimer, 60), kServiceOk);
  EXPECT_EQ(psm_param(PsmParam::kActiveTimer), 60u);
}

// Whichever allocation fails, an open either holds both of its parts or neither, and the next one
// works.
TEST_F(ServicesTest, AnOpenThatRunsOutOfMemoryKeepsNothing) {
  for (const Service service : kAllServices) {
    for (int failing = 1;; ++failing) {
      support::control("fault allocation " + std::to_string(failing));
      const int opened = service_init(service);
      const bool failed = support::control("fault allocation-pending") != "yes";
      support::control("fault allocation 0");
      EXPECT_EQ(service_is_open(service), opened == 0) << failing;
      ASSERT_EQ(service_deinit(service), 0);
      if (!failed) break;
      EXPECT_EQ(opened, kServiceFailed) << failing;
    }
    EXPECT_EQ(service_init(service), 0);
  }
  EXPECT_TRUE(support::traced("KVAX_OS_EV_ATTR init failed!"));
  EXPECT_TRUE(support::traced("varlo_lwm2m_utils_sms_init returned NULL smsOSHandle!"));
}

TEST_F(ServicesTest, EachTaskHoldsItsOwnHandles) {
  ASSERT_EQ(service_init(Service::kPsm), 0);
  void* const mine = getTaskLwm2mHandle(nullptr, HandleSlot::kPsm);
  kvax::Task other;
  bool done = false;
  auto work = [&] {
    EXPECT_EQ(psm_set_param(PsmParam::kPeriodicTimer, 7200), kServiceOk);
    EXPECT_NE(getTaskLwm2mHandle(nullptr, HandleSlot::kPsm), mine);
    EXPECT_EQ(service_deinit(Service::kPsm), 0);
    done = true;
  };
  ASSERT_TRUE(other.create({.name = "other", .priority = 200, .stack_size = 16 * 1024}, work));
  ASSERT_TRUE(support::eventually([&] { return done; }));
  EXPECT_EQ(getTaskLwm2mHandle(nullptr, HandleSlot::kPsm), mine);
  EXPECT_EQ(psm_param(PsmParam::kPeriodicTimer), 7200u);
}

}  // namespace
}  // namespace lwm2m::agent
