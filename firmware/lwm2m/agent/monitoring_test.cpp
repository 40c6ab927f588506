/*
 * Drives the monitor list through its public calls and checks both what it lists and what reaches
 * the primitive queue. The fixture makes the test's own task the kVlq agent, with event flags and
 * a primitive queue, so a report can be sent and then taken back in the same thread. The list
 * itself outlives a test, which makes the order of the tests matter: the first one needs a list
 * that no earlier test has made, and TearDown takes out what later ones put in.
 */
#include "lwm2m/agent/monitoring.h"

#include <array>

#include "kvax/os/sync.h"
#include "lwm2m/agent/primitives.h"
#include "lwm2m/agent/task_table.h"
#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

constexpr uint8_t kAdd = static_cast<uint8_t>(MonitorAction::kAdd);
constexpr uint8_t kRemove = static_cast<uint8_t>(MonitorAction::kRemove);

// Only the object id varies: object(3) is {3, 0, 0, 0}.
Path object(int32_t id) { return {id, 0, 0, 0}; }

// The list lives as long as the module, so each test leaves it empty.
class MonitoringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_task_table();
    ASSERT_TRUE(flags.create("monitor"));
    // The test's own task plays the maker's agent.
    ASSERT_EQ(set_current_action(nullptr, Action::kRunning), 0);
    ASSERT_EQ(set_task_agent_id(nullptr, AgentId::kVlq), 0);
    ASSERT_EQ(set_task_primitive_flags(nullptr, &flags), 0);
    ASSERT_EQ(init_primitive_queue(AgentId::kVlq), 0);
  }
  void TearDown() override {
    // A failed read means that there is no list, so there is nothing to remove; the first test
    // ends this way.
    std::array<Path, kMonitoredMax> listed{};
    if (varlo_lwm2m_get_monitor_list(listed) == 0) {
      for (const Path& entry : listed) {
        // Unused places hold kNoId, and they are skipped because they name no object.
        if (entry.object != kNoId) setActivatedMonStatus(object(entry.object), kRemove);
      }
    }
    // A queued payload belongs to its receiver, so the queue is drained here to free payloads
    // before the queue goes.
    while (get_primitive(AgentId::kVlq)) {
    }
    // The task's entry holds a pointer to the fixture's flags, which are destroyed after TearDown.
    set_task_primitive_flags(nullptr, nullptr);
    release_primitive_queue(AgentId::kVlq);
  }

  std::array<int32_t, kMonitoredMax> objects() {
    std::array<Path, kMonitoredMax> listed{};
    EXPECT_EQ(varlo_lwm2m_get_monitor_list(listed), 0);
    std::array<int32_t, kMonitoredMax> ids{};
    // The array keeps the list's order and its empty places, so a test can compare both at once.
    for (size_t index = 0; index < ids.size(); ++index) ids[index] = listed[index].object;
    return ids;
  }

  kvax::EventFlags flags;
};

// First in this file: nothing before it has made the list.
TEST_F(MonitoringTest, ANeverMadeListCannotBeReadAndRemovesNothing) {
  std::array<Path, kMonitoredMax> listed{};
  EXPECT_EQ(varlo_lwm2m_get_monitor_list(listed), -1);
  EXPECT_TRUE(support::traced("Ipossible to retrieve data from a non-existing list"));
  EXPECT_EQ(setActivatedMonStatus(object(3), kRemove), -1);
  EXPECT_EQ(varlo_lwm2m_monitor_report({3, 0, 9}), -3);
}

TEST_F(MonitoringTest, KeepsSixObjectsOnceEachInTheirOrder) {
  // Seven adds leave six entries: the second 3 is answered with 0 like the first but is not listed
  // again.
  for (const int32_t id : {3, 4, 3, 5, 6, 7, 33205}) {
    EXPECT_EQ(setActivatedMonStatus(object(id), kAdd), 0) << id;
  }
  EXPECT_EQ(objects(), (std::array<int32_t, kMonitoredMax>{3, 4, 5, 6, 7, 33205}));
  EXPECT_EQ(setActivatedMonStatus(object(30000), kAdd), -1) << "a seventh";
  EXPECT_TRUE(support::traced("Unable to proceed: create option is(1), list number is (6) "));
  // The two known actions are kAdd and kRemove; 2 is neither and has a result of its own, apart
  // from the -1 of a full list.
  EXPECT_EQ(setActivatedMonStatus(object(4), 2), -2) << "no such action";

  EXPECT_EQ(setActivatedMonStatus(object(4), kRemove), 0);
  EXPECT_EQ(setActivatedMonStatus(object(4), kRemove), -1) << "not listed any more";
  // Taking 4 from the middle moves the later objects up, and the free place appears at the end as
  // kNoId.
  EXPECT_EQ(objects(), (std::array<int32_t, kMonitoredMax>{3, 5, 6, 7, 33205, kNoId}));
  EXPECT_EQ(setActivatedMonStatus(object(30000), kAdd), 0) << "room again";
}

TEST_F(MonitoringTest, AChangeOfAListedObjectReachesTheMakersAgent) {
  ASSERT_EQ(setActivatedMonStatus(object(3), kAdd), 0);
  EXPECT_EQ(varlo_lwm2m_monitor_report({4, 0, 2}), -3) << "not listed";
  EXPECT_EQ(varlo_lwm2m_monitor_report({}), -3);
  EXPECT_TRUE(support::traced("Uri invalid"));

  // Object 3 was listed with zeros for the rest, yet a change of its resource 9 is reported with
  // its full path.
  ASSERT_EQ(varlo_lwm2m_monitor_report({3, 0, 9, 0}), 0);
  const auto primitive = get_primitive(AgentId::kVlq);
  ASSERT_TRUE(primitive);
  EXPECT_EQ(primitive->code, PrimitiveCode::kMonitorInd);
  const auto* path = std::get_if<Path>(&primitive->payload);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(*path, (Path{3, 0, 9, 0}));

  // Another agent's changes are its own affair.
  ASSERT_EQ(set_task_agent_id(nullptr, AgentId::kTmo), 0);
  EXPECT_EQ(varlo_lwm2m_monitor_report({3, 0, 9}), -3);
  ASSERT_EQ(set_task_agent_id(nullptr, AgentId::kVlq), 0);
  // Without its queue the send fails, which turns the result from 0 into -1 although the object is
  // still listed.
  release_primitive_queue(AgentId::kVlq);
  EXPECT_EQ(varlo_lwm2m_monitor_report({3, 0, 9}), -1) << "no queue to take it";
  EXPECT_TRUE(support::traced("Unable to send primitive for monitoring"));
  ASSERT_EQ(init_primitive_queue(AgentId::kVlq), 0);
}

}  // namespace
}  // namespace lwm2m::agent
