// The start task: which agents run follows from the files on the module, read once at boot.
#include <array>

#include "kvax/os/task.h"
#include "lwm2m/agent/agent_main.h"
#include "lwm2m/agent/start.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

constexpr uint32_t kAgentStackSize = 65536;
constexpr uint16_t kAgentPriority = 220;

// Both outlive the start task: the agents keep using their paths.
AgentPlan plan;
std::array<kvax::Task, 2> agent_tasks;

bool create_agent(kvax::Task& task, const ConfigPath& path, std::string_view name) {
  const util::FixedText<8> task_name(name);
  const kvax::TaskOptions options{.name = task_name.c_str(),
                                  .priority = kAgentPriority,
                                  .stack_size = kAgentStackSize,
                                  .threshold = kAgentPriority,
                                  .suspended = true};
  if (!task.create(
          options, [](void* argument) { lwm2m_agent_main(static_cast<const char*>(argument)); },
          const_cast<char*>(path.c_str()))) {
    LWM2M_ERROR("Error Creating tasks. Agent%s!", task_name.c_str());
    return false;
  }
  // The task is bound to its agent before it runs, so that it finds its own record.
  set_task_name_id(task.handle(), name);
  LWM2M_INFO("Created tasks Agent%s", task_name.c_str());
  return task.resume().ok();
}

}  // namespace

void lwm2m_start_task() {
  LWM2M_INFO("Task synchronized");
  LWM2M_INFO("lwm2m main started...");
  init_task_table();
  // The module operator is not read yet: without one, only the maker's file can start an agent.
  const std::string_view module_operator;
  plan = plan_agents(module_operator);
  set_working_directory_mode(plan.operator_directory_mode);
  clean_after_update(plan.operator_directory_mode, module_operator);
  if (skip_file_exists(kSkipFile)) {
    LWM2M_INFO("Any lwm2m agent is being skipped by AT command!");
    return;
  }
  if (!plan.run_maker && !plan.run_operator) {
    LWM2M_INFO("INI file DOESN'T exist. Bye bye LWM2M...");
    return;
  }
  LWM2M_INFO("INI file exists: go on!");
  LWM2M_INFO("Creating tasks!");
  if (plan.run_maker) create_agent(agent_tasks[0], plan.maker_path, agent_name(AgentId::kVlq));
  if (plan.run_operator) create_agent(agent_tasks[1], plan.operator_path, module_operator);
}

}  // namespace lwm2m::agent
