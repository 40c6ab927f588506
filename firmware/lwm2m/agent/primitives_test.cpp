/*
 * Exercises the queue of the kVlq agent from a single task that sends and receives by turns. The
 * fixture gives that task event flags and a queue, so the tests can check order, the wake flags,
 * ownership of payloads and the feeding of a state machine without a second thread. TearDown does
 * not drain the queue, so a test takes back what it has sent.
 */
#include "lwm2m/agent/primitives.h"

#include "kvax/os/sync.h"
#include "kvax/os/testing.h"
#include "lwm2m/agent/task_table.h"
#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

class PrimitivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_task_table();
    ASSERT_TRUE(flags.create("prims"));
    // The test's own task plays the maker agent.
    ASSERT_EQ(set_current_action(nullptr, Action::kRunning), 0);
    ASSERT_EQ(set_task_agent_id(nullptr, AgentId::kVlq), 0);
    ASSERT_EQ(set_task_primitive_flags(nullptr, &flags), 0);
    ASSERT_EQ(init_primitive_queue(AgentId::kVlq), 0);
  }
  void TearDown() override {
    // Detaches the flags from the task's entry before the fixture destroys them.
    set_task_primitive_flags(nullptr, nullptr);
    release_primitive_queue(AgentId::kVlq);
  }

  kvax::EventFlags flags;
};

TEST_F(PrimitivesTest, PayloadsArriveInOrder) {
  // The refused second call leaves the queue as it was, so the one release in TearDown still
  // deletes it.
  EXPECT_EQ(init_primitive_queue(AgentId::kVlq), -1) << "exists already";
  EXPECT_TRUE(primitive_queue_ready(AgentId::kVlq));
  // kTmo belongs to queue 1, which this fixture does not make.
  EXPECT_FALSE(primitive_queue_ready(AgentId::kTmo));
  EXPECT_EQ(get_primitive(AgentId::kVlq), std::nullopt);

  // Four different numbers show that the fields keep their places: the second comes back as
  // apn_class 2, the fourth as guard_release_seconds 4.
  ASSERT_EQ(send_primitive(AgentId::kVlq, PrimitiveCode::kEnableReq, EnableRequest{1, 2, 3, 4}), 0);
  ASSERT_EQ(send_primitive(AgentId::kVlq, PrimitiveCode::kNotifyInd), 0);
  auto first = get_primitive(AgentId::kVlq);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, PrimitiveCode::kEnableReq);
  const auto* enable = std::get_if<EnableRequest>(&first->payload);
  ASSERT_NE(enable, nullptr);
  EXPECT_EQ(enable->apn_class, 2);
  EXPECT_EQ(enable->guard_release_seconds, 4);
  EXPECT_EQ(get_primitive(AgentId::kVlq)->code, PrimitiveCode::kNotifyInd);
  EXPECT_EQ(get_primitive(AgentId::kVlq), std::nullopt);
}

TEST_F(PrimitivesTest, EveryRequestWakesTheAgent) {
  const struct {
    PrimitiveCode code;
    uint32_t flags;
  } cases[] = {
      {PrimitiveCode::kEnableReq, kEnableQueuedFlag},
      {PrimitiveCode::kEnableReadReq, kEnableQueuedFlag},
      {PrimitiveCode::kDisableReq, kRequestQueuedFlag},
      {PrimitiveCode::kAckReq, kRequestQueuedFlag},
      {PrimitiveCode::kGetStatReq, kRequestQueuedFlag},
      {PrimitiveCode::kReadReq, kRequestQueuedFlag},
      {PrimitiveCode::kWriteReq, kRequestQueuedFlag},
      {PrimitiveCode::kExecReq, kRequestQueuedFlag},
      {PrimitiveCode::kNewInstReq, kRequestQueuedFlag},
      {PrimitiveCode::kMonitorInd, kRequestQueuedFlag},
      {PrimitiveCode::kNotifyInd, 0},
      {PrimitiveCode::kRegisteringInd, 0},
      {PrimitiveCode::kSrvInfoInd, 0},
  };
  for (const auto& test : cases) {
    // Flags stay set until cleared; without this, an earlier case's flag would show up in the
    // cases that expect 0.
    flags.clear();
    ASSERT_EQ(send_primitive(AgentId::kVlq, test.code), 0);
    EXPECT_EQ(flags.flags() & kPrimitiveFlags, test.flags) << primitive_name(test.code);
    // Takes the primitive back, so its payload is freed and the next case starts with an empty
    // queue.
    ASSERT_TRUE(get_primitive(AgentId::kVlq));
  }
}

TEST_F(PrimitivesTest, RefusedSendsKeepNothing) {
  // kCommon has no queue entry at all, while kVzw below has one whose queue was not made. Both
  // give -1, and only the trace tells them apart.
  EXPECT_EQ(send_primitive(AgentId::kCommon, PrimitiveCode::kNotifyInd), -1);
  EXPECT_TRUE(support::traced("PRIM Sent failed. INVALID ARGS "));
  EXPECT_EQ(send_primitive(AgentId::kVzw, PrimitiveCode::kNotifyInd), -1);
  EXPECT_TRUE(support::traced("PRIM Sent failed. INVALID HANDLE "));

  const size_t heap_before = kvax::heap_usage().available;
  // Fills the 25 places; the next send is the 26th and has to free its own copy when the queue
  // refuses it.
  for (uint32_t sent = 0; sent < kPrimitiveQueueDepth; ++sent) {
    ASSERT_EQ(send_primitive(AgentId::kVlq, PrimitiveCode::kInfoInd, InformationRecord{}), 0);
  }
  EXPECT_EQ(send_primitive(AgentId::kVlq, PrimitiveCode::kInfoInd, InformationRecord{}), -1);
  while (get_primitive(AgentId::kVlq)) {
  }
  EXPECT_EQ(kvax::heap_usage().available, heap_before) << "every payload freed";

  // A sender tells a full heap from a full queue.
  {
    // The queue is empty here, so the failure can only come from the copy of the payload, which is
    // made before the queue is tried. The inner scope gives the memory back before the last check.
    const kvax::testing::HeapHog hog;
    EXPECT_EQ(send_primitive(AgentId::kVlq, PrimitiveCode::kDisableReq, HandleRequest{}),
              kPrimitiveNoMemory);
  }
  EXPECT_EQ(get_primitive(AgentId::kVlq), std::nullopt);
}

// Answers nothing and rings nobody: the machine's state is what the test reads.
class SilentHost final : public StateMachineHost {
 public:
  int64_t now_ms() override { return 0; }
  void start_registration() override {}
  void respond(PrimitiveCode, const PrimitivePayload&, uint8_t) override {}
  void client_disabled() override {}
  void ring(RingType, uint8_t) override {}
  void end_session() override {}
  void info(const InformationRecord&) override {}
  void server_status(uint8_t, uint16_t) override {}
  void monitor(const Path&) override {}
};

TEST_F(PrimitivesTest, EachTurnFeedsOnePrimitiveToTheMachine) {
  SilentHost host;
  Lwm2mStateMachine machine(host, false);
  // An empty queue gives the machine a kNone turn and the result false.
  EXPECT_FALSE(handle_next_primitive(machine, AgentId::kVlq));
  ASSERT_EQ(send_primitive(AgentId::kVlq, PrimitiveCode::kEnableReq, EnableRequest{}), 0);
  // Both requests are queued before the first turn; had a turn taken both, the state would already
  // be kDeregistering at the first check.
  ASSERT_EQ(send_primitive(AgentId::kVlq, PrimitiveCode::kDisableReq), 0);
  EXPECT_TRUE(handle_next_primitive(machine, AgentId::kVlq));
  EXPECT_EQ(machine.state(), AgentState::kActive);
  EXPECT_TRUE(handle_next_primitive(machine, AgentId::kVlq));
  EXPECT_EQ(machine.state(), AgentState::kDeregistering);
  EXPECT_FALSE(handle_next_primitive(machine, AgentId::kVlq));
}

}  // namespace
}  // namespace lwm2m::agent
