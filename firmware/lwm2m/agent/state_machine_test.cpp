#include "lwm2m/agent/state_machine.h"

#include <string>
#include <vector>

#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

using ::testing::ElementsAre;

constexpr int64_t kSecond = 1000;

// Writes down what the machine asks for, one line each.
class RecordingHost final : public StateMachineHost {
 public:
  int64_t now = 1'000'000;
  std::vector<std::string> log;

  int64_t now_ms() override { return now; }
  void start_registration() override { log.push_back("register"); }
  void respond(PrimitiveCode request, const PrimitivePayload&, uint8_t result) override {
    log.push_back(std::string(primitive_name(request)) + " " + std::to_string(result));
  }
  void client_disabled() override { log.push_back("CLIENT_DISABLED"); }
  void ring(RingType type, uint8_t apn_class) override {
    log.push_back("ring " + std::to_string(static_cast<int>(type)) + " class " +
                  std::to_string(apn_class));
  }
  void end_session() override { log.push_back("end"); }
  void info(const InformationRecord& record) override {
    log.push_back("info " + std::to_string(record.value));
  }
  void server_status(uint8_t status, uint16_t short_server_id) override {
    log.push_back("status " + std::to_string(status) + " " + std::to_string(short_server_id));
  }
  void monitor(const Path& path) override {
    log.push_back("monitor " + std::to_string(path.object));
  }

  std::vector<std::string> take() { return std::exchange(log, {}); }
};

class StateMachineTest : public ::testing::Test {
 protected:
  RecordingHost host;
  Lwm2mStateMachine maker{host, false};

  void enable(uint8_t mode, uint8_t request = 10, uint8_t release = 20) {
    maker.update(PrimitiveCode::kEnableReq, EnableRequest{mode, 3, request, release});
  }
  void ack(AckAction action) {
    maker.update(PrimitiveCode::kAckReq, AckRequest{static_cast<uint8_t>(action)});
  }
  void tick_after(int64_t ms) {
    host.now += ms;
    maker.update(PrimitiveCode::kNone);
  }
};

TEST_F(StateMachineTest, DataRequestsAreTakenWhetherEnabledOrNotAndChangeNoState) {
  const PrimitiveCode requests[] = {PrimitiveCode::kEnableReadReq, PrimitiveCode::kGetStatReq,
                                    PrimitiveCode::kReadReq, PrimitiveCode::kNewInstReq};
  for (const bool enabled : {false, true}) {
    if (enabled) enable(0);
    host.take();
    const AgentState before = maker.state();
    for (const PrimitiveCode code : requests) {
      maker.update(code);
      EXPECT_THAT(host.take(), ElementsAre(std::string(primitive_name(code)) + " 0"));
      EXPECT_EQ(maker.state(), before);
    }
  }
  maker.update(PrimitiveCode::kSrvInfoInd);
  EXPECT_THAT(host.take(), ::testing::Not(::testing::Contains("SRV_INFO_IND 0")));
}

TEST_F(StateMachineTest, EnableWithoutAcknowledgementRegistersAtOnce) {
  maker.update(PrimitiveCode::kEnableReq, EnableRequest{0, 1, 0, 150});
  EXPECT_EQ(maker.state(), AgentState::kActive);
  EXPECT_EQ(maker.client_state(), ClientState::kRegistering);
  EXPECT_EQ(maker.guard_request_seconds(), kDefaultGuardSeconds);
  EXPECT_EQ(maker.guard_release_seconds(), kDefaultGuardSeconds);
  EXPECT_THAT(host.take(), ElementsAre("register", "ENABLE_REQ 0"));
  EXPECT_TRUE(maker.may_use_network());

  enable(0);
  EXPECT_THAT(host.take(), ElementsAre("ENABLE_REQ 4")) << "already active";
  maker.update(PrimitiveCode::kRegisteredInd);
  EXPECT_EQ(maker.client_state(), ClientState::kRegistered);
  tick_after(3600 * kSecond);
  EXPECT_EQ(maker.state(), AgentState::kActive) << "no idle time without acknowledgement";
}

TEST_F(StateMachineTest, AnOperatorAgentIsAlwaysOn) {
  Lwm2mStateMachine operator_agent(host, true);
  EXPECT_TRUE(operator_agent.is_enabled());
  operator_agent.update(PrimitiveCode::kEnableReq, EnableRequest{0, 1, 5, 5});
  operator_agent.update(PrimitiveCode::kDisableReq);
  EXPECT_THAT(host.take(), ElementsAre("ENABLE_REQ 4", "DISABLE_REQ 4"));
  EXPECT_EQ(operator_agent.state(), AgentState::kDisabled);
  EXPECT_TRUE(operator_agent.may_use_network());
  EXPECT_FALSE(operator_agent.is_deregistering());
}

// Whatever waits for the host, an action that is neither accept nor defer is refused, not taken
// for done, and the host's accept still works after it.
TEST_F(StateMachineTest, AnAcknowledgementOfNoKnownActionIsRefusedAndChangesNothing) {
  enable(1);
  const std::pair<AgentState, AgentState> waits[] = {
      {AgentState::kAckWait, AgentState::kActive},
      {AgentState::kDeregWait, AgentState::kDeregistering},
  };
  for (const auto& [waiting, accepted] : waits) {
    if (waiting == AgentState::kDeregWait) {
      tick_after(20 * kSecond);
      maker.update(PrimitiveCode::kDisableReq);
    }
    ASSERT_EQ(maker.state(), waiting);
    host.take();
    for (const uint8_t action : {uint8_t{0}, uint8_t{3}, uint8_t{255}}) {
      maker.update(PrimitiveCode::kAckReq, AckRequest{action});
      EXPECT_THAT(host.take(), ElementsAre("ACK_REQ 4")) << int{action};
      EXPECT_EQ(maker.state(), waiting);
    }
    ack(AckAction::kDefer);
    EXPECT_THAT(host.take(), ElementsAre("ACK_REQ 0")) << "a defer goes on waiting";
    EXPECT_EQ(maker.state(), waiting);
    ack(AckAction::kAccept);
    EXPECT_THAT(host.take(), ElementsAre("ACK_REQ 0"));
    EXPECT_EQ(maker.state(), accepted);
  }
}

TEST_F(StateMachineTest, AcknowledgedSessionGoesIdleAndRingsForTraffic) {
  enable(1);
  EXPECT_EQ(maker.state(), AgentState::kAckWait);
  EXPECT_FALSE(maker.may_use_network()) << "nothing is sent before the host accepts";
  EXPECT_THAT(host.take(), ElementsAre("register", "ENABLE_REQ 0", "ring 1 class 3"));
  ack(AckAction::kAccept);
  EXPECT_EQ(maker.state(), AgentState::kActive);
  EXPECT_THAT(host.take(), ElementsAre("ACK_REQ 0"));

  tick_after(19 * kSecond);
  EXPECT_EQ(maker.state(), AgentState::kActive);
  tick_after(1 * kSecond);
  EXPECT_EQ(maker.state(), AgentState::kIdle) << "the guard-release time has passed";
  EXPECT_THAT(host.take(), ElementsAre("end"));

  maker.update(PrimitiveCode::kUpdateRegInd, UpdateInfo{true});
  EXPECT_EQ(maker.state(), AgentState::kAckWait);
  EXPECT_THAT(host.take(), ElementsAre("ring 3 class 3"));
  ack(AckAction::kAccept);
  tick_after(9 * kSecond);
  tick_after(19 * kSecond);
  EXPECT_EQ(maker.state(), AgentState::kActive) << "idle time restarts inside the ring's window";
  tick_after(1 * kSecond);
  EXPECT_EQ(maker.state(), AgentState::kIdle);

  ack(AckAction::kAccept);
  EXPECT_THAT(host.take(), ElementsAre("ACK_REQ 0", "end", "ACK_REQ 4"));
}

TEST_F(StateMachineTest, DisableFromIdleWaitsForTheHost) {
  enable(1);
  ack(AckAction::kAccept);
  tick_after(60 * kSecond);
  ASSERT_EQ(maker.state(), AgentState::kIdle);
  host.take();

  maker.update(PrimitiveCode::kDisableReq);
  EXPECT_EQ(maker.state(), AgentState::kDeregWait);
  EXPECT_TRUE(maker.is_deregistering());
  EXPECT_THAT(host.take(), ElementsAre("DISABLE_REQ 0", "ring 6 class 3"));
  ack(AckAction::kAccept);
  EXPECT_EQ(maker.state(), AgentState::kDeregistering);
  EXPECT_EQ(maker.client_state(), ClientState::kDeregistering);
  EXPECT_TRUE(maker.force_deregistration());
  EXPECT_FALSE(maker.force_deregistration()) << "once";

  maker.update(PrimitiveCode::kDeregisteredInd, ServerInfo{ServerEvent::kDeregistered, 101});
  EXPECT_EQ(maker.state(), AgentState::kDisabled);
  EXPECT_THAT(host.take(), ElementsAre("ACK_REQ 0", "status 0 101", "CLIENT_DISABLED", "end"));
  EXPECT_FALSE(maker.is_enabled());
}

// A disable answered with 0 disables: a host that declines the session it was asked for ends it.
TEST_F(StateMachineTest, DisableWhileWaitingForTheHostEndsTheSession) {
  enable(1);
  ASSERT_EQ(maker.state(), AgentState::kAckWait);
  host.take();
  maker.update(PrimitiveCode::kDisableReq);
  EXPECT_THAT(host.take(), ElementsAre("DISABLE_REQ 0"));
  EXPECT_EQ(maker.state(), AgentState::kDeregistering);
  EXPECT_TRUE(maker.force_deregistration());
  maker.update(PrimitiveCode::kDeregisteredInd, ServerInfo{ServerEvent::kDeregistered, 101});
  EXPECT_EQ(maker.state(), AgentState::kDisabled);
  host.take();
  enable(1);
  EXPECT_EQ(maker.state(), AgentState::kAckWait) << "a host may enable it again";
}

// What an agent sends itself when it gives up: a disable with no handle, then the end of its
// deregistration, whatever the server said.
TEST_F(StateMachineTest, AGiveUpDisablesAnActiveAgentInTwoSteps) {
  enable(0);
  host.take();
  maker.update(PrimitiveCode::kDisableReq, HandleRequest{});
  maker.update(PrimitiveCode::kDeregisteredInd, ServerInfo{ServerEvent::kDeregistered, 0});
  EXPECT_EQ(maker.state(), AgentState::kDisabled);
  EXPECT_EQ(maker.client_state(), ClientState::kDisabled);
  EXPECT_FALSE(maker.force_deregistration()) << "the deregistration is over";
  EXPECT_THAT(host.take(), ElementsAre("DISABLE_REQ 0", "status 0 0", "CLIENT_DISABLED"));

  enable(0);
  EXPECT_EQ(maker.state(), AgentState::kActive) << "a host may enable it again";
}

TEST_F(StateMachineTest, OneUnsolicitedEventUntilTheNextTick) {
  enable(0);
  host.take();
  maker.update(PrimitiveCode::kInfoInd, InformationRecord{0, 7, {}});
  maker.update(PrimitiveCode::kInfoInd, InformationRecord{0, 8, {}});
  maker.update(PrimitiveCode::kMonitorInd, Path{3, 0, 9});
  EXPECT_THAT(host.take(), ElementsAre("info 7"));
  tick_after(kSecond);
  maker.update(PrimitiveCode::kMonitorInd, Path{3, 0, 9});
  EXPECT_THAT(host.take(), ElementsAre("monitor 3"));

  tick_after(kSecond);
  maker.update(PrimitiveCode::kSrvInfoInd, ServerInfo{ServerEvent::kRereg, 1});
  maker.update(PrimitiveCode::kSrvInfoInd, ServerInfo{ServerEvent::kRegistered, 1});
  EXPECT_THAT(host.take(), ElementsAre("status 4 1")) << "REREG has no status of its own";

  maker.update(PrimitiveCode::kDisableReq);
  EXPECT_EQ(maker.state(), AgentState::kDeregistering);
  maker.update(PrimitiveCode::kMonitorInd, Path{3, 0, 9});
  EXPECT_THAT(host.take(), ElementsAre("DISABLE_REQ 0")) << "not active while deregistering";
}

TEST(StateMachineNamesTest, TextsForTheHost) {
  EXPECT_EQ(varlo_lwm2m_state_machine_state_text(AgentState::kNone), "\"DIS\"");
  EXPECT_EQ(varlo_lwm2m_state_machine_state_text(AgentState::kAckWait), "\"WAIT\"");
  EXPECT_EQ(varlo_lwm2m_state_machine_state_text(AgentState::kDeregWait), "\"DEREG\"");
  EXPECT_EQ(primitive_name(PrimitiveCode::kStsReq), "STS REQ");
  EXPECT_EQ(primitive_name(static_cast<PrimitiveCode>(92)), "PRIMS_MAX");
}

}  // namespace
}  // namespace lwm2m::agent
