#include "lwm2m/agent/start.h"

#include <string>
#include <vector>

#include "kvax/fs.h"
#include "kvax/fs/file.h"
#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

void place(const std::vector<std::string>& files) {
  for (const auto& file : files) {
    const auto slash = file.rfind('/');
    if (slash != std::string::npos) {
      ASSERT_TRUE(kvax::fs::make_directories(file.substr(0, slash)));
    }
    ASSERT_TRUE(kvax::fs::write_file(file.c_str(), "[GENERAL]\r\n")) << file;
  }
}

struct PlanCase {
  const char* what;
  std::vector<std::string> files;
  const char* module_operator;
  bool operator_directory_mode;
  bool run_maker;
  bool run_operator;
};

TEST(StartTest, FilesDecideWhichAgentsRun) {
  const PlanCase cases[] = {
      {"nothing", {}, "VZW", false, false, false},
      {"root files", {"lwm2m_VLQ.ini", "lwm2m_TMO.ini"}, "TMO", false, true, true},
      {"only the operator", {"lwm2m_TMO.ini"}, "TMO", false, false, true},
      {"no operator read", {"lwm2m_VLQ.ini", "lwm2m_.ini"}, "", false, true, false},
      {"ATT without permission", {"lwm2m_VLQ.ini", "lwm2m_ATT.ini"}, "ATT", false, true, false},
      {"ATT with permission", {"lwm2m_ATT.ini", "att_ag_flag"}, "ATT", false, false, true},
      {"directories ignore the root",
       {"lwm2m/VLQ/lwm2m_VLQ.ini", "lwm2m_VZW.ini"},
       "VZW",
       true,
       true,
       false},
      {"directories",
       {"lwm2m/VLQ/lwm2m_VLQ.ini", "lwm2m/VZW/lwm2m_VZW.ini"},
       "VZW",
       true,
       true,
       true},
  };
  for (const auto& test : cases) {
    kvax_fs_unlink("lwm2m");  // A clean slate for each case.
    for (const char* file : {"lwm2m_VLQ.ini", "lwm2m_TMO.ini", "lwm2m_ATT.ini", "lwm2m_VZW.ini",
                             "lwm2m_.ini", "att_ag_flag"}) {
      kvax_fs_remove(file);
    }
    place(test.files);
    const auto plan = plan_agents(test.module_operator);
    EXPECT_EQ(plan.operator_directory_mode, test.operator_directory_mode) << test.what;
    EXPECT_EQ(plan.run_maker, test.run_maker) << test.what;
    EXPECT_EQ(plan.run_operator, test.run_operator) << test.what;
  }
  EXPECT_TRUE(support::traced("\"att_ag_flag\" file check: special ATT agent skip!"));
}

TEST(StartTest, PathsOfEachMode) {
  place({"lwm2m/VLQ/lwm2m_VLQ.ini"});
  auto plan = plan_agents("TMO");
  EXPECT_EQ(plan.maker_path, "lwm2m/VLQ/lwm2m_VLQ.ini");
  EXPECT_EQ(plan.operator_path, "lwm2m/TMO/lwm2m_TMO.ini");
  EXPECT_EQ(agent_working_path(AgentId::kTmo), "lwm2m/TMO/");
  EXPECT_TRUE(kvax::fs::is_directory("lwm2m/TMO"));

  ASSERT_EQ(kvax_fs_unlink("lwm2m"), 0);
  plan = plan_agents("TMO");
  EXPECT_EQ(plan.maker_path, "lwm2m_VLQ.ini");
  EXPECT_EQ(plan.operator_path, "lwm2m_TMO.ini");
  EXPECT_EQ(agent_working_path(AgentId::kVlq), "VLQ/");
  EXPECT_TRUE(kvax::fs::is_directory("VLQ"));
  EXPECT_EQ(agent_working_path(AgentId::kUndefined), "");
}

TEST(StartTest, SkipAndEnableFlagFiles) {
  EXPECT_FALSE(skip_file_exists(kSkipFile));
  place({kSkipFile, kEnableFlagFile});
  EXPECT_TRUE(skip_file_exists(kSkipFile));

  EXPECT_TRUE(reset_enable_flag(true));
  EXPECT_TRUE(kvax::fs::exists(kEnableFlagFile)) << "kept under power saving";
  EXPECT_TRUE(reset_enable_flag(false));
  EXPECT_FALSE(kvax::fs::exists(kEnableFlagFile));
  EXPECT_TRUE(reset_enable_flag(false)) << "a missing flag is as good as a removed one";
}

TEST(StartTest, TheFirstStartAfterAnUpdateForgetsStoredValues) {
  const std::vector<std::string> stored = {"lwm2m/VLQ/CUR/object_list",
                                           "lwm2m/VLQ/BST/object_list",
                                           "lwm2m/VLQ/0_0_STS",
                                           "lwm2m/VLQ/custom/values",
                                           "lwm2m/VZW/CUR/3_0",
                                           "lwm2m/VZW/0_0_STS",
                                           "custom/common"};
  const std::vector<std::string> kept = {"lwm2m/VLQ/lwm2m_VLQ.ini", "lwm2m/VLQ/DEF/object_list",
                                         "lwm2m/TMO/CUR/3_0"};
  place(stored);
  place(kept);
  EXPECT_TRUE(clean_after_update(true, "VZW"));
  EXPECT_TRUE(support::traced("no 1st startup after refleshing")) << "without the flag";
  for (const auto& file : stored) EXPECT_TRUE(kvax::fs::exists(file.c_str())) << file;

  place({"lwm2m/fwUpdated"});
  EXPECT_TRUE(clean_after_update(true, "VZW"));
  for (const auto& file : stored) EXPECT_FALSE(kvax::fs::exists(file.c_str())) << file;
  for (const auto& file : kept) EXPECT_TRUE(kvax::fs::exists(file.c_str())) << file;
  EXPECT_FALSE(kvax::fs::exists("lwm2m/fwUpdated")) << "once";
  EXPECT_TRUE(support::traced("Removing directory: lwm2m/VZW/CUR/"));
  EXPECT_TRUE(support::traced("removing file \"lwm2m/VZW/CUR/3_0\""));

  place({"fwUpdated", "VLQ/0_0_STS", "VLQ/custom/values"});
  EXPECT_TRUE(clean_after_update(false, ""));
  EXPECT_FALSE(kvax::fs::exists("VLQ/0_0_STS"));
  EXPECT_FALSE(kvax::fs::exists("VLQ/custom"));
  EXPECT_FALSE(kvax::fs::exists("fwUpdated"));
}

// Stored values lie flat in CUR/ and BST/; a directory among them is none of the agents' and stays,
// and so does the flag, so that the clean-up is tried again at the next start.
TEST(StartTest, ACleanUpThatLeavesADirectoryRunsAgain) {
  place({"lwm2m/fwUpdated", "lwm2m/VLQ/BST/0_0", "lwm2m/VLQ/BST/foreign/file"});
  EXPECT_FALSE(clean_after_update(true, "VZW"));
  EXPECT_FALSE(kvax::fs::exists("lwm2m/VLQ/BST/0_0"));
  EXPECT_TRUE(kvax::fs::exists("lwm2m/VLQ/BST/foreign/file"));
  EXPECT_TRUE(support::traced("impossible to delete 'lwm2m/VLQ/BST/' dir"));
  EXPECT_TRUE(kvax::fs::exists("lwm2m/fwUpdated"));
}

// Turns as an agent's loop does, until it is asked to stop.
void agent_turns(int& turns) {
  set_current_action(nullptr, Action::kRunning);
  while (required_action() != Action::kStopping) {
    ++turns;
    kvax::sleep_ms(500);
  }
  set_current_action(nullptr, Action::kStopping);
}

TEST(StartTest, AStoppedAgentEndsItsTurnAndIsDeleted) {
  init_task_table();
  int turns = 0;
  kvax::Task agent;
  ASSERT_TRUE(
      agent.create<agent_turns>({.name = "VLQ", .priority = 200, .stack_size = 8192}, &turns));
  const KVAX_OS_TASK_HANDLE handle = agent.handle();
  kvax::sleep_ms(2000);
  stop_agent_task(agent);
  EXPECT_FALSE(agent.handle());
  EXPECT_GT(turns, 0);
  EXPECT_EQ(current_action(handle), Action::kStopping);
  EXPECT_TRUE(support::traced("Deleted task"));
  EXPECT_FALSE(support::traced("required to stop, but status is"));
  kvax::Task none;
  stop_agent_task(none);  // Nothing to stop.
}

}  // namespace
}  // namespace lwm2m::agent
