#include "kvax/lwm2m.h"

#include <cstring>
#include <string>
#include <vector>

#include "kvax/fs/file.h"
#include "kvax/os/sync.h"
#include "lwm2m/agent/monitoring.h"
#include "lwm2m/agent/primitives.h"
#include "lwm2m/agent/start.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/api/api.h"
#include "lwm2m/api/session.h"
#include "lwm2m/api/status_text.h"
#include "lwm2m/client/testing.h"
#include "lwm2m/common/clock.h"
#include "lwm2m/xml/store.h"

namespace lwm2m::testing {
namespace {

using ::testing::ElementsAre;

// What one handle heard, one line per event, with the records' leading bytes.
struct Listener {
  std::vector<std::string> heard;
  std::vector<uint8_t> last;
  std::vector<uint16_t> monitored;

  static void callback(void*, uint32_t event, uint32_t size, void* record, void* context) {
    auto& self = *static_cast<Listener*>(context);
    const auto* bytes = static_cast<const uint8_t*>(record);
    self.last.assign(bytes, bytes + size);
    const auto* answer = static_cast<const KVAX_LWM2M_MON_EVENT*>(record);
    if (event == KVAX_LWM2M_EVENT_MON && answer->list) {
      for (size_t index = 0; index < KVAX_LWM2M_MONITORED_MAX && answer->list[index].object;
           ++index) {
        self.monitored.push_back(answer->list[index].object);
      }
    }
    // Byte 1 is padding in these.
    const bool padded = event == KVAX_LWM2M_EVENT_SET || event == KVAX_LWM2M_EVENT_STS ||
                        event == KVAX_LWM2M_EVENT_INFO || event == KVAX_LWM2M_EVENT_SERVER_STATUS;
    self.heard.push_back(std::to_string(event) + ":" + std::to_string(bytes[0]) + "," +
                         std::to_string(size > 1 && !padded ? bytes[1] : 0));
  }
  std::vector<std::string> take() { return std::exchange(heard, {}); }
  template <typename Record>
  Record record() const {
    Record value{};
    std::memcpy(&value, last.data(), std::min(last.size(), sizeof value));
    return value;
  }
};

constexpr KVAX_LWM2M_ENABLE_PARAMS kEnable{
    .mode = 0, .apn_class = 1, .guard_request_seconds = 5, .guard_release_seconds = 5, .read = 0};
constexpr KVAX_LWM2M_ENABLE_PARAMS kEnableWithAck{
    .mode = 1, .apn_class = 2, .guard_request_seconds = 5, .guard_release_seconds = 5, .read = 0};

KVAX_LWM2M_PATH path(uint16_t object, uint16_t instance, uint16_t resource, uint8_t levels = 3) {
  return {.levels = levels, .object = object, .instance = instance, .resource = resource};
}

// The maker's agent as its loop stands to the API: it owns the state machine, takes one primitive
// a turn and hands every answer and event to the API's sink, restoring the commands' availability
// after an ENABLE or DISABLE as the loop does.
class MakerAgent final : public agent::StateMachineHost {
 public:
  explicit MakerAgent(Lwm2mClient& client) : client_(client), machine_(*this, false) {}
  ~MakerAgent() override {
    sink().stopped(AgentId::kVlq);
    agent::release_primitive_queue(AgentId::kVlq);
    agent::set_task_primitive_flags(nullptr, nullptr);
  }

  bool open() {
    if (!flags_.create("apiTest")) return false;
    agent::set_task_primitive_flags(nullptr, &flags_);
    sink().started(AgentId::kVlq, machine_);
    return agent::init_primitive_queue(AgentId::kVlq) == 0;
  }
  const agent::Lwm2mStateMachine& machine() const { return machine_; }
  void turn() {
    agent::handle_next_primitive(machine_, AgentId::kVlq);
    if (machine_.force_deregistration()) Lwm2mClient_Deregister(client_);
  }
  // As the agent's client reports a changed value.
  int value_changed(const Path& path) { return agent::varlo_lwm2m_monitor_report(path); }

  // ---- agent::StateMachineHost
  int64_t now_ms() override { return lwm2m_rtc_time_ms(); }
  void start_registration() override { Lwm2mClient_Register(client_); }
  void respond(agent::PrimitiveCode request, const agent::PrimitivePayload& payload,
               uint8_t result) override {
    if (request == agent::PrimitiveCode::kEnableReq ||
        request == agent::PrimitiveCode::kDisableReq) {
      agent::set_command_availability(1);
    }
    sink().respond(AgentId::kVlq, request, payload, result);
  }
  void client_disabled() override { sink().client_disabled(AgentId::kVlq); }
  void ring(agent::RingType type, uint8_t apn_class) override {
    sink().ring(AgentId::kVlq, type, apn_class);
  }
  void end_session() override { sink().end_session(AgentId::kVlq); }
  void info(const agent::InformationRecord& record) override { sink().info(AgentId::kVlq, record); }
  void server_status(uint8_t status, uint16_t short_server_id) override {
    sink().server_status(AgentId::kVlq, status, short_server_id);
  }
  void monitor(const Path& path) override { sink().monitor(AgentId::kVlq, path); }

 private:
  static api::AgentSession& sink() { return api::agent_session(); }

  Lwm2mClient& client_;
  agent::Lwm2mStateMachine machine_;
  kvax::EventFlags flags_;
};

// The test's task is the maker's agent and the program that talks to it at once: the agent's
// turns stand for its loop's.
class ApiTest : public ClientTest {
 protected:
  // The monitoring list lives as long as the module: it is made before the heap is counted.
  static void SetUpTestSuite() {
    ASSERT_EQ(agent::setActivatedMonStatus({kSample, 0, 0, 0}, 1), 0);
    ASSERT_EQ(agent::setActivatedMonStatus({kSample, 0, 0, 0}, 0), 0);
  }
  void SetUp() override {
    agent::init_task_table();
    ASSERT_EQ(agent::set_current_action(nullptr, Action::kRunning), 0);
    ASSERT_EQ(agent::set_task_agent_id(nullptr, AgentId::kVlq), 0);
    ASSERT_EQ(agent::set_task_name_id(nullptr, "VLQ"), 0);
    ASSERT_NE(agent::client_config(), nullptr);
    agent::client_config()->profile = Profile::kVarlo;
    boot_registered();
    ASSERT_EQ(agent::set_client(client), 0);
    ASSERT_TRUE(session.emplace(*client).open());
    ASSERT_EQ(kvax_lwm2m_init(&handle, Listener::callback, &program), KVAX_SUCCESS);
    ASSERT_EQ(kvax_lwm2m_init(&other, Listener::callback, &bystander), KVAX_SUCCESS);
  }
  void TearDown() override {
    kvax_lwm2m_deinit(handle);
    kvax_lwm2m_deinit(other);
    kvax_fs_remove(agent::kEnableFlagFile);
    session.reset();
    for (const uint8_t set : {uint8_t{0}, xml::kCommonStore}) xml::varlo_lwm2m_custom_release(set);
    agent::set_client(nullptr);
    agent::release_agent_record();
    ClientTest::TearDown();
  }

  // The session takes one primitive a turn: a turn for each, and a tick.
  void run_turns() {
    for (; queued_ > 0; --queued_) session->turn();
    session->turn();
  }
  int request(int result) {
    if (result == KVAX_SUCCESS) ++queued_;
    return result;
  }
  void enable(const KVAX_LWM2M_ENABLE_PARAMS& params = kEnable) {
    ASSERT_EQ(request(kvax_lwm2m_enable(handle, &params)), KVAX_SUCCESS);
    run_turns();
  }

  std::optional<MakerAgent> session;
  Listener program;
  Listener bystander;
  KVAX_LWM2M_HANDLE handle = nullptr;
  KVAX_LWM2M_HANDLE other = nullptr;
  int queued_ = 0;
};

TEST_F(ApiTest, RefusesBadArgumentsAndSendsNothing) {
  const KVAX_LWM2M_ENABLE_PARAMS read_two{.read = 2};
  uint8_t buffer[8];
  const KVAX_LWM2M_PATH good = path(kSample, 0, 1);
  const KVAX_LWM2M_PATH five_levels = path(kSample, 0, 1, 5);
  const KVAX_LWM2M_STATUS_REQUEST no_word{.valid = 0, .data = buffer, .size = 1, .flag = 1};
  EXPECT_EQ(kvax_lwm2m_init(nullptr, Listener::callback, nullptr), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_lwm2m_enable(handle, &read_two), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_lwm2m_read(handle, &good, buffer, 0), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_lwm2m_read(handle, &five_levels, buffer, sizeof buffer), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_lwm2m_write(handle, &good, nullptr, 4), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_lwm2m_sts(handle, &no_word), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_lwm2m_get_stat(nullptr), KVAX_BAD_ARGUMENT);
  EXPECT_FALSE(agent::get_primitive(AgentId::kVlq)) << "nothing was queued";

  EXPECT_EQ(kvax_lwm2m_change_agent_id(handle, KVAX_LWM2M_AGENT_OPERATOR), KVAX_SUCCESS);
  EXPECT_EQ(kvax_lwm2m_get_stat(handle), KVAX_FAILURE) << "the operator's agent has no queue";
  EXPECT_EQ(kvax_lwm2m_deinit(handle), KVAX_SUCCESS);
  EXPECT_EQ(kvax_lwm2m_deinit(handle), KVAX_FAILURE);
  EXPECT_EQ(kvax_lwm2m_get_stat(handle), KVAX_BAD_ARGUMENT) << "a closed handle";
  ASSERT_EQ(kvax_lwm2m_init(&handle, Listener::callback, &program), KVAX_SUCCESS);
}

TEST_F(ApiTest, EnableHoldsOtherRequestsUntilTheAgentHasCarriedItOut) {
  ASSERT_EQ(request(kvax_lwm2m_enable(handle, &kEnable)), KVAX_SUCCESS);
  EXPECT_EQ(kvax_lwm2m_enable(handle, &kEnable), KVAX_LWM2M_NOT_AVAILABLE);
  EXPECT_EQ(kvax_lwm2m_get_stat(handle), KVAX_LWM2M_NOT_AVAILABLE);
  run_turns();
  EXPECT_THAT(program.take(), ElementsAre("0:0,3"));
  EXPECT_EQ(session->machine().state(), agent::AgentState::kActive);
  EXPECT_EQ(kvax::fs::read_file(agent::kEnableFlagFile).value().size(), 7u) << "1,0,5,5";

  // An ENABLE that changes nothing is refused, and leaves the commands working.
  enable();
  EXPECT_THAT(program.take(), ElementsAre("0:4,3"));
  ASSERT_EQ(request(kvax_lwm2m_get_stat(handle)), KVAX_SUCCESS);
  run_turns();
  EXPECT_THAT(program.take(), ElementsAre("8:0,3"));
  EXPECT_THAT(bystander.take(), ElementsAre()) << "answers go to the handle that asked";

  const KVAX_LWM2M_ENABLE_PARAMS read{.read = 1};
  ASSERT_EQ(request(kvax_lwm2m_enable(handle, &read)), KVAX_SUCCESS);
  run_turns();
  const auto settings = program.record<KVAX_LWM2M_ENABLE_EVENT>();
  EXPECT_EQ(settings.apn_class, 1);
  EXPECT_STREQ(settings.state_text, "\"ACTIVE\"");
}

TEST_F(ApiTest, DisableInActiveDeregistersAndDropsTheFlagFile) {
  enable();
  program.take();
  ASSERT_EQ(request(kvax_lwm2m_disable(handle)), KVAX_SUCCESS);
  run_turns();
  EXPECT_THAT(program.take(), ElementsAre("1:0,6"));
  EXPECT_EQ(session->machine().state(), agent::AgentState::kDeregistering);
  EXPECT_TRUE(server.await("DELETE /rd/")) << "the forced deregistration";
  EXPECT_FALSE(kvax::fs::exists(agent::kEnableFlagFile));
}

TEST_F(ApiTest, AcknowledgeModeRingsEveryHandleAndWaitsForTheHost) {
  enable(kEnableWithAck);
  EXPECT_THAT(program.take(), ElementsAre("0:0,2", "60:1,2"));
  EXPECT_THAT(bystander.take(), ElementsAre("60:1,2")) << "a ring goes to every handle";
  EXPECT_FALSE(session->machine().may_use_network());

  const KVAX_LWM2M_ACK_PARAMS accept{.action = KVAX_LWM2M_ACK_ACCEPT};
  ASSERT_EQ(request(kvax_lwm2m_ack(handle, &accept)), KVAX_SUCCESS);
  run_turns();
  EXPECT_THAT(program.take(), ElementsAre("2:0,3"));
  EXPECT_TRUE(session->machine().may_use_network());
}

TEST_F(ApiTest, ReadsWritesAndExecutesOnTheAgentsClient) {
  const KVAX_LWM2M_PATH count = path(kSample, 0, 1);
  const int64_t seven = 7;
  ASSERT_EQ(request(kvax_lwm2m_write(handle, &count, &seven, sizeof seven)), KVAX_SUCCESS);
  int64_t value = 0;
  ASSERT_EQ(request(kvax_lwm2m_read(handle, &count, &value, sizeof value)), KVAX_SUCCESS);
  uint8_t tiny = 0;
  const KVAX_LWM2M_PATH text = path(kSample, 0, 0);
  set({kSample, 0, 0}, std::string_view("longer than one"));
  ASSERT_EQ(request(kvax_lwm2m_read(handle, &text, &tiny, sizeof tiny)), KVAX_SUCCESS);
  const KVAX_LWM2M_PATH go = path(kSample, 0, 9);
  ASSERT_EQ(request(kvax_lwm2m_exec(handle, &go)), KVAX_SUCCESS);
  const KVAX_LWM2M_PATH missing = path(kSample, 0, 299);
  ASSERT_EQ(request(kvax_lwm2m_exec(handle, &missing)), KVAX_SUCCESS);
  run_turns();
  EXPECT_THAT(program.take(), ElementsAre("4:0,3", "3:0,3", "3:5,3", "5:0,3", "5:1,3"));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(agent.executed.size(), 1u);
}

// Security, Server, Access Control and Firmware Update stay closed to programs.
TEST_F(ApiTest, TheClosedObjectsRefusePrograms) {
  int64_t value = 0;
  const KVAX_LWM2M_PATH security = path(0, 0, 0);
  ASSERT_EQ(request(kvax_lwm2m_read(handle, &security, &value, sizeof value)), KVAX_SUCCESS);
  ASSERT_EQ(request(kvax_lwm2m_write(handle, &security, &value, sizeof value)), KVAX_SUCCESS);
  run_turns();
  EXPECT_THAT(program.take(), ElementsAre("3:1,3", "4:1,3"));
  EXPECT_TRUE(support::traced("Operation not allowed on Object 0"));
}

// SET and GET reach the custom value store, whose items keep integers in four bytes.
TEST_F(ApiTest, SetAndGetConvertNumbersToTheCallersWidth) {
  const int32_t zero = 0;
  ASSERT_EQ(xml::varlo_lwm2m_custom_define_common({kSample, 0, 1, 0}, ValueView::of(zero),
                                                  ResourceType::kInteger),
            xml::StoreResult::kDone);
  const double nothing = 0;
  ASSERT_EQ(xml::varlo_lwm2m_custom_define_common({kSample, 0, 2, 0}, ValueView::of(nothing),
                                                  ResourceType::kFloat),
            xml::StoreResult::kDone);
  enable();
  program.take();
  const KVAX_LWM2M_PATH count = path(kSample, 0, 1, 4);
  const int32_t minus_five = -5;
  ASSERT_EQ(request(kvax_lwm2m_set(handle, &count, &minus_five, sizeof minus_five)), KVAX_SUCCESS);
  int32_t narrow = 0;
  ASSERT_EQ(request(kvax_lwm2m_get(handle, &count, &narrow, sizeof narrow)), KVAX_SUCCESS);
  double level = 0;
  const KVAX_LWM2M_PATH level_path = path(kSample, 0, 2);
  const double half = 0.5;
  ASSERT_EQ(request(kvax_lwm2m_set(handle, &level_path, &half, sizeof half)), KVAX_SUCCESS);
  ASSERT_EQ(request(kvax_lwm2m_get(handle, &level_path, &level, sizeof level)), KVAX_SUCCESS);
  const KVAX_LWM2M_PATH two_levels = path(kSample, 0, 0, 2);
  ASSERT_EQ(request(kvax_lwm2m_get(handle, &two_levels, &level, sizeof level)), KVAX_SUCCESS);
  run_turns();
  EXPECT_THAT(program.take(), ElementsAre("6:0,0", "7:0,4", "6:0,0", "7:0,3", "7:6,2"));
  EXPECT_EQ(narrow, -5);
  EXPECT_EQ(level, 0.5);
}

TEST_F(ApiTest, SetGetAndMonitorWaitForAnEnabledAgent) {
  const KVAX_LWM2M_PATH count = path(kSample, 0, 1);
  const int32_t one = 1;
  ASSERT_EQ(request(kvax_lwm2m_set(handle, &count, &one, sizeof one)), KVAX_SUCCESS);
  const KVAX_LWM2M_MON_PARAMS start{.mode = KVAX_LWM2M_MON_CHANGE, .action = KVAX_LWM2M_MON_START};
  ASSERT_EQ(request(kvax_lwm2m_mon(handle, &count, &start)), KVAX_SUCCESS);
  run_turns();
  EXPECT_THAT(program.take(), ElementsAre("6:4,0", "10:4,0")) << "disabled";
}

TEST_F(ApiTest, MonitoredObjectsReportTheirChangesToEveryHandle) {
  const int32_t zero = 0;
  ASSERT_EQ(xml::varlo_lwm2m_custom_define_common({kSample, 0, 1, 0}, ValueView::of(zero),
                                                  ResourceType::kInteger),
            xml::StoreResult::kDone);
  enable();
  program.take();
  const KVAX_LWM2M_PATH sample = path(kSample, 0, 0, 1);
  const KVAX_LWM2M_MON_PARAMS start{.mode = KVAX_LWM2M_MON_CHANGE, .action = KVAX_LWM2M_MON_START};
  const KVAX_LWM2M_MON_PARAMS stop{.mode = KVAX_LWM2M_MON_CHANGE, .action = KVAX_LWM2M_MON_STOP};
  const KVAX_LWM2M_MON_PARAMS list{.mode = KVAX_LWM2M_MON_LIST};
  ASSERT_EQ(request(kvax_lwm2m_mon(handle, &sample, &start)), KVAX_SUCCESS);
  ASSERT_EQ(request(kvax_lwm2m_mon(handle, &sample, &list)), KVAX_SUCCESS);
  run_turns();
  EXPECT_THAT(program.take(), ElementsAre("10:0,0", "10:0,1"));
  EXPECT_THAT(program.monitored, ElementsAre(kSample));

  // A server's write, as the client reports it.
  EXPECT_EQ(session->value_changed({kSample, 0, 1}), 0);
  EXPECT_EQ(session->value_changed({3, 0, 0}), -3) << "not monitored: nothing queued";
  ++queued_;
  run_turns();
  EXPECT_THAT(bystander.take(), ElementsAre("64:16,0"));
  EXPECT_THAT(program.take(), ElementsAre("64:16,0")) << "the handle that asked hears too";

  // A program's set of a store value, which no client write reports.
  const KVAX_LWM2M_PATH count = path(kSample, 0, 1, 4);
  const int32_t five = 5;
  ASSERT_EQ(request(kvax_lwm2m_set(handle, &count, &five, sizeof five)), KVAX_SUCCESS);
  ++queued_;
  run_turns();
  EXPECT_THAT(program.take(), ElementsAre("6:0,0", "64:16,0"));

  ASSERT_EQ(request(kvax_lwm2m_mon(handle, &sample, &stop)), KVAX_SUCCESS);
  ASSERT_EQ(request(kvax_lwm2m_mon(handle, &sample, &stop)), KVAX_SUCCESS);
  run_turns();
  EXPECT_THAT(program.take(), ElementsAre("10:0,0", "10:4,0")) << "the second finds nothing";
  EXPECT_EQ(session->value_changed({kSample, 0, 1}), -3);
}

// The lines go out only when a host asked for them or they are forced; this test has no parser, so
// one that goes out fails.
TEST_F(ApiTest, StatusLinesWaitForTheHostUnlessForced) {
  agent::set_urc_output(false);
  EXPECT_EQ(api::send_agent_status("CLIENT_DISABLED"), -1);
  EXPECT_EQ(api::send_server_status(*client, "REGISTERED", 101), -1);
  EXPECT_FALSE(support::traced("URC generation fail"));
  EXPECT_EQ(api::send_agent_status("FORCE_EXIT", true), -1);
  EXPECT_TRUE(support::traced("URC generation fail with error: (0)"));
}

}  // namespace
}  // namespace lwm2m::testing
