#include "lwm2m/agent/task_table.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "kvax/fs/file.h"
#include "kvax/os/task.h"
#include "lwm2m/agent/agent_settings.h"
#include "lwm2m/common/log.h"
#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

// Above the test's own priority, so that a task has run once create() returns.
constexpr uint16_t kCallerPriority = 200;
constexpr uint32_t kCallerStack = 16 * 1024;

class TaskTableTest : public ::testing::Test {
 protected:
  void SetUp() override { init_task_table(); }

  // Runs `body` on a task of its own. It keeps its entry after it ends, and its handle while
  // `task` lives.
  void run_on_task(kvax::Task& task, const std::function<void()>& body) {
    bool done = false;
    auto work = [&] {
      body();
      done = true;
    };
    ASSERT_TRUE(task.create(
        {.name = "caller", .priority = kCallerPriority, .stack_size = kCallerStack}, work));
    ASSERT_TRUE(support::eventually([&] { return done; }));
  }

  // The calling task as a starting maker agent.
  void become_maker_agent() {
    ASSERT_EQ(set_current_action(nullptr, Action::kStarting), 0);
    ASSERT_EQ(set_task_agent_id(nullptr, AgentId::kVlq), 0);
    ASSERT_EQ(set_task_name_id(nullptr, "VLQ"), 0);
  }
};

TEST_F(TaskTableTest, AnAgentOwnsItsRecordAndOthersReachItThroughTheirBinding) {
  become_maker_agent();
  ASSERT_TRUE(
      kvax::fs::write_file("lwm2m_VLQ.ini", "[GENERAL]\r\nOPERATOR=VARLO\r\nEP_NAME=m1\r\n"));
  ASSERT_TRUE(load_agent_config("lwm2m_VLQ.ini", "ATT"));
  ASSERT_EQ(set_working_path("lwm2m/VLQ/"), 0);
  EXPECT_EQ(listen_port(), kFirstListenPort + static_cast<int32_t>(task_entry()));
  EXPECT_EQ(task_name_id(), AgentId::kVlq);
  EXPECT_TRUE(is_agent_running(AgentId::kVlq));
  EXPECT_FALSE(is_agent_running(AgentId::kVzw));
  EXPECT_EQ(running_agents(), 0u) << "still starting";
  ASSERT_EQ(set_current_action(nullptr, Action::kRunning), 0);
  EXPECT_EQ(running_agents(), 1u);
  Lwm2mClientConfig* const config = client_config();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->profile, Profile::kVarlo);
  EXPECT_EQ(operator_profile(), Profile::kVarlo);
  EXPECT_EQ(config_setting(ConfigSetting::kBootAttemptTimeout), 120u) << "seconds";
  EXPECT_EQ(config_setting(ConfigSetting::kDmMaxAttempts), 5u);
  EXPECT_EQ(config_setting(ConfigSetting::kAclActive), 1u);

  kvax::Task customer;
  run_on_task(customer, [&] {
    EXPECT_EQ(agent_record(), nullptr) << "not bound yet";
    EXPECT_EQ(current_action(), Action::kNotAnAgent);
    ASSERT_EQ(set_task_agent_id(nullptr, AgentId::kVlq), 0);
    EXPECT_EQ(client_config(), config);
    EXPECT_EQ(working_path(), "lwm2m/VLQ/");
    EXPECT_EQ(config->ep_name, "m1");
    LWM2M_INFO("bound customer line");
  });
  EXPECT_TRUE(support::traced("--VLQ bound customer line"));
  EXPECT_EQ(agent_record_of(AgentId::kVlq), agent_record());
  EXPECT_EQ(agent_record_of(AgentId::kAtt), nullptr);
}

TEST_F(TaskTableTest, RecordFieldsAndTheirLimits) {
  become_maker_agent();
  ASSERT_NE(client_config(), nullptr);
  EXPECT_EQ(set_working_path(std::string(kWorkingPathMax + 1, 'p')), -1);
  EXPECT_EQ(set_working_path(std::string(kWorkingPathMax, 'p')), 0);
  EXPECT_EQ(working_path().size(), kWorkingPathMax);

  EXPECT_EQ(command_availability(), 1);
  EXPECT_EQ(set_command_availability(0), 0);
  EXPECT_EQ(command_availability(), 0);

  int client_storage = 0;  // Only its address is used.
  auto* const some_client = reinterpret_cast<Lwm2mClient*>(&client_storage);
  EXPECT_EQ(agent_of_client(some_client), AgentId::kCommon);
  ASSERT_EQ(set_client(some_client), 0);
  EXPECT_EQ(client(), some_client);
  EXPECT_EQ(agent_of_client(some_client), AgentId::kVlq);
  EXPECT_EQ(agent_of_client(nullptr), AgentId::kCommon);
  std::array<Lwm2mClient*, 2> clients{};
  EXPECT_EQ(all_clients(clients), 0u) << "still starting";
  ASSERT_EQ(set_current_action(nullptr, Action::kRunning), 0);
  ASSERT_EQ(all_clients(clients), 1u);
  EXPECT_EQ(clients[0], some_client);

  EXPECT_EQ(set_required_action(nullptr, static_cast<Action>(5)), -1);
  EXPECT_EQ(set_required_action(nullptr, Action::kStopping), 0);
  EXPECT_EQ(required_action(), Action::kStopping);

  release_agent_record();
  EXPECT_EQ(agent_record(), nullptr);
  EXPECT_EQ(current_action(), Action::kNotAnAgent);
}

TEST_F(TaskTableTest, ACallerBeyondTheTableFallsBack) {
  ASSERT_NE(task_entry(), kNoEntry);
  std::array<kvax::Task, kTaskEntries> callers;
  for (size_t caller = 1; caller < kTaskEntries; ++caller) {
    run_on_task(callers[caller], [] { EXPECT_NE(task_entry(), kNoEntry); });
  }
  run_on_task(callers[0], [] {
    EXPECT_EQ(task_entry(), kNoEntry);
    EXPECT_EQ(set_task_agent_id(nullptr, AgentId::kVlq), -1);
    EXPECT_EQ(task_agent_id(), AgentId::kUndefined);
    EXPECT_EQ(current_action(), Action::kRunning);
    EXPECT_EQ(client_config(), nullptr);
    EXPECT_EQ(listen_port(), kFirstListenPort);
    EXPECT_EQ(config_setting(ConfigSetting::kBootAttemptTimeout), 120000u);
    EXPECT_EQ(config_setting(ConfigSetting::kAtcmdInstance), 2u);
    EXPECT_EQ(operator_profile(), Profile::kVarlo);
  });
  EXPECT_TRUE(support::traced("Return default instance 2. "));
  EXPECT_TRUE(support::traced("Error. Task location not available. "));
  EXPECT_TRUE(support::traced("Error. Not able to find client configuration. "));
}

int created_object = kNoId;
int terminated_calls = 0;
int create_first(int32_t object, int32_t) { return created_object = object; }
int create_second(int32_t, int32_t) { return created_object = -2; }
int terminate(int32_t, int32_t instance) {
  ++terminated_calls;
  return instance;
}

TEST_F(TaskTableTest, ObjectFunctionsAreKeptOncePerObject) {
  ASSERT_EQ(addInitFn(nullptr, create_first, 3), 0);
  ASSERT_EQ(addInitFn(nullptr, create_second, 3), 0);
  ASSERT_EQ(addInitFn(nullptr, create_second, 4), 0);
  find_init_fn(nullptr, 3)(3, 0);
  EXPECT_EQ(created_object, 3) << "the first registration stays";
  EXPECT_EQ(find_init_fn(nullptr, 4), create_second);
  EXPECT_EQ(find_init_fn(nullptr, 5), nullptr);

  terminated_calls = 0;
  ASSERT_EQ(addTerminateFn(nullptr, terminate, 3), 0);
  ASSERT_EQ(addTerminateFn(nullptr, terminate, 4), 0);
  EXPECT_EQ(terminate_task(nullptr), 0);
  EXPECT_EQ(terminated_calls, 2);
  EXPECT_EQ(terminate_task(nullptr), 0);
  EXPECT_EQ(terminated_calls, 2) << "each is called once";

  for (int32_t object = 100; object < 100 + static_cast<int32_t>(kObjectFunctionsMax); ++object) {
    addTerminateFn(nullptr, terminate, object);
  }
  EXPECT_EQ(addTerminateFn(nullptr, terminate, 1), -1) << "the list is full";
}

TEST_F(TaskTableTest, CountersBelongToTheCallingTaskUntilItIsReset) {
  EXPECT_EQ(polling_cycle(), 0u);
  EXPECT_EQ(polling_cycle(), 1u);
  set_apn_updates(true);
  set_apn_updates(true);
  EXPECT_EQ(apn_updates(), 2u);
  set_apn_updates(false);
  EXPECT_EQ(apn_updates(), 0u);

  set_task_agent_id(nullptr, AgentId::kVzw);
  ASSERT_EQ(addInitFn(nullptr, create_first, 3), 0);
  EXPECT_EQ(reset_task(nullptr), 0);
  EXPECT_EQ(task_agent_id(), AgentId::kUndefined);
  EXPECT_EQ(find_init_fn(nullptr, 3), nullptr);
  EXPECT_EQ(polling_cycle(), 0u);
}

TEST_F(TaskTableTest, ServiceAnswersAreKeptPerTaskWithinTheirLimits) {
  int handle_storage = 0;
  void* const some_handle = &handle_storage;
  ASSERT_EQ(setTaskLwm2mHandle(nullptr, HandleSlot::kNet, some_handle), 0);
  EXPECT_EQ(getTaskLwm2mHandle(nullptr, HandleSlot::kNet), some_handle);
  EXPECT_EQ(getTaskLwm2mHandle(nullptr, HandleSlot::kSms), nullptr);
  uintptr_t data = 0;
  ASSERT_EQ(setTaskLwm2mHandleData(nullptr, HandleSlot::kNet, 42), 0);
  ASSERT_EQ(getTaskLwm2mHandleData(nullptr, HandleSlot::kNet, &data), 0);
  EXPECT_EQ(data, 42u);
  EXPECT_EQ(setTaskLwm2mHandle(nullptr, static_cast<HandleSlot>(kHandleSlots), some_handle), -1);

  uint8_t value = 0;
  uint8_t mode = 0;
  EXPECT_EQ(setTaskLwm2mNetHandleEdrx(nullptr, 4, 0x25, 1), 0);
  EXPECT_EQ(setTaskLwm2mNetHandleEdrx(nullptr, 4, 0x37, 2), -1) << "no such mode";
  ASSERT_EQ(getTaskLwm2mNetHandleEdrx(nullptr, 4, &value, &mode), 0);
  EXPECT_EQ(value, 0x37) << "the value is kept all the same";
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(setTaskLwm2mNetHandleEdrx(nullptr, kEdrxTechnologies, 1, 0), -1);
  EXPECT_TRUE(support::traced("NetEdrx update fails: taskIndex"));

  int32_t number = 0;
  ASSERT_EQ(setTaskLwm2mNetHandleData(nullptr, NetData::kCellId, 0x1234), 0);
  ASSERT_EQ(getTaskLwm2mNetHandleData(nullptr, NetData::kCellId, &number), 0);
  EXPECT_EQ(number, 0x1234);
  EXPECT_EQ(getTaskLwm2mNetHandleData(nullptr, static_cast<NetData>(kNetDataCount), &number), -1);

  std::array<char, kSmsCentreMax + 1> centre{};
  EXPECT_EQ(setTaskLwm2mSmsHandleSca(nullptr, std::string(kSmsCentreMax + 1, '1')), -1);
  ASSERT_EQ(setTaskLwm2mSmsHandleSca(nullptr, std::string(kSmsCentreMax, '1')), 0);
  ASSERT_EQ(getTaskLwm2mSmsHandleSca(nullptr, centre.data(), centre.size()), 0);
  EXPECT_EQ(std::string_view(centre.data()), std::string(kSmsCentreMax, '1'));
  EXPECT_EQ(getTaskLwm2mSmsHandleSca(nullptr, centre.data(), kSmsCentreMax), -1) << "no room";

  uint16_t operating_mode = 0;
  EXPECT_EQ(setTaskLwm2mSysHandleOpMode(nullptr, kMaxOperatingMode + 1), -1);
  ASSERT_EQ(setTaskLwm2mSysHandleOpMode(nullptr, kMaxOperatingMode), 0);
  ASSERT_EQ(getTaskLwm2mSysHandleOpMode(nullptr, &operating_mode), 0);
  EXPECT_EQ(operating_mode, kMaxOperatingMode);

  uint32_t param = 0;
  EXPECT_EQ(setTaskLwm2mPSMHandleConfParam(nullptr, 0, 2), -1);
  EXPECT_TRUE(support::traced("setTaskLwm2mPSMHandleConfParam got invalid confParamValue"));
  EXPECT_EQ(setTaskLwm2mPSMHandleConfParam(nullptr, 0, 1), 0);
  EXPECT_EQ(setTaskLwm2mPSMHandleConfParam(nullptr, 2, 0xFFFFFFFF), 0);
  EXPECT_EQ(setTaskLwm2mPSMHandleConfParam(nullptr, 3, 0), -2);
  EXPECT_EQ(getTaskLwm2mPSMHandleConfParam(nullptr, 3, &param), -2);
  ASSERT_EQ(getTaskLwm2mPSMHandleConfParam(nullptr, 2, &param), 0);
  EXPECT_EQ(param, 0xFFFFFFFF);

  int32_t result = 0;
  EXPECT_EQ(getTaskLwm2mNetHandleLastResult(nullptr, &result), 0);
  EXPECT_EQ(result, kServiceFailed) << "nothing answered yet";
  ASSERT_EQ(setTaskLwm2mPSMHandleLastResult(nullptr, kServiceRefused), 0);
  ASSERT_EQ(getTaskLwm2mPSMHandleLastResult(nullptr, &result), 0);
  EXPECT_EQ(result, kServiceRefused);
  ASSERT_EQ(setTaskLwm2mNvHandleLastResult(nullptr, 0), 0);
  ASSERT_EQ(getTaskLwm2mNvHandleLastResult(nullptr, &result), 0);
  EXPECT_EQ(result, 0) << "each service keeps its own result";
}

TEST_F(TaskTableTest, AnNvItemIsKeptWholeAndCopiedByLength) {
  const uint8_t long_item[] = {'V', 'Z', 'W', 0, 0, 'x', 0, 0};
  const uint8_t short_item[] = {'A', 0};
  std::array<uint8_t, 4> out{};
  ASSERT_EQ(setTaskLwm2mNvHandleData(nullptr, short_item), 0);
  ASSERT_EQ(setTaskLwm2mNvHandleData(nullptr, long_item), 0);
  EXPECT_EQ(getTaskLwm2mNvHandleData(nullptr, out), static_cast<int>(sizeof long_item));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), long_item)) << "as much as fits";
  ASSERT_EQ(setTaskLwm2mNvHandleData(nullptr, short_item), 0);
  out = {};
  EXPECT_EQ(getTaskLwm2mNvHandleData(nullptr, out), static_cast<int>(sizeof short_item));
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(out[2], 0) << "nothing of the longer item is left";
}

int destroyed = 0;
void count_destroyed() { ++destroyed; }

TEST_F(TaskTableTest, TheDestroyCallbackBelongsToItsTask) {
  ASSERT_EQ(setDestroyCB(nullptr, count_destroyed), 0);
  EXPECT_EQ(destroy_callback(), count_destroyed);
  kvax::Task other;
  run_on_task(other, [] { EXPECT_EQ(destroy_callback(), nullptr); });
  EXPECT_EQ(destroy_callback(other.handle()), nullptr);
}

}  // namespace
}  // namespace lwm2m::agent
