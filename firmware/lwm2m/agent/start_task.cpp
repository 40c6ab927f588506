// The start task: which agents run follows from the files on the module, read once at boot.
#include <array>

#include "kvax/nv/nv.h"
#include "kvax/nv/nv_items.h"
#include "kvax/os/sync.h"
#include "kvax/os/task.h"
#include "lwm2m/agent/agent_main.h"
#include "lwm2m/agent/connectivity.h"
#include "lwm2m/agent/events.h"
#include "lwm2m/agent/start.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/api/session.h"
#include "lwm2m/common/log.h"
#include "lwm2m/sms/sms_manager.h"

namespace lwm2m::agent {
namespace {

constexpr uint32_t kAgentStackSize = 65536;
constexpr uint16_t kAgentPriority = 220;

constexpr size_t kOperatorLength = 3;
constexpr uint32_t kNvReadDone = 1;

// Both outlive the start task: the agents keep using their paths.
AgentPlan plan;
util::FixedText<kOperatorLength> operator_text;
std::array<kvax::Task, 2> agent_tasks;

struct OperatorRead {
  kvax::EventFlags done;
  util::FixedText<kOperatorLength> text;
};

// The item is zero-padded: the text ends at its first zero.
void take_operator(OperatorRead& read, const KVAX_NV_READ_REPORT* report) {
  if (!report) {
    LWM2M_ERROR("NV READ ERROR: null pData");
    return;
  }
  LWM2M_DEBUG("NV read result %d (len=%d)", static_cast<int>(report->success),
              static_cast<int>(report->length));
  if (!report->success || !report->data) {
    LWM2M_ERROR("NV READ ERROR: wrong pData (%d %d %d)", static_cast<int>(report->item),
                static_cast<int>(report->success), static_cast<int>(report->length));
    return;
  }
  const std::string_view data(static_cast<const char*>(report->data),
                              std::min<size_t>(report->length, kOperatorLength));
  read.text.assign(data.substr(0, data.find('\0')));
  LWM2M_INFO("NV READ: value=%s", read.text.c_str());
}

void on_nv_event(void*, uint32_t event, uint32_t, void* payload, void* context) {
  auto& read = *static_cast<OperatorRead*>(context);
  switch (event) {
    case KVAX_NV_READ_DONE:
      // Whatever the read came to, the start task waits for it.
      take_operator(read, static_cast<const KVAX_NV_READ_REPORT*>(payload));
      read.done.set(kNvReadDone);
      return;
    case KVAX_NV_WRITE_DONE: {
      const auto* report = static_cast<const KVAX_NV_WRITE_REPORT*>(payload);
      LWM2M_DEBUG("NV write result %d", report ? static_cast<int>(report->success) : -1);
      return;
    }
    default:
      LWM2M_ERROR("nv_ind_cb wrong nv event");
      return;
  }
}

// The three letters of the module's operator; empty when the item cannot be read.
util::FixedText<kOperatorLength> read_module_operator() {
  OperatorRead read;
  KVAX_NV_HANDLE nv = nullptr;
  if (!read.done.create("lwm2mNv") || kvax_nv_init(&nv, on_nv_event, &read) != KVAX_SUCCESS) {
    LWM2M_ERROR("Cannot init NV item");
    return {};
  }
  std::array<char, kOperatorLength + 1> buffer{};
  if (kvax_nv_read(nv, KVAX_NV_ITEM_OPERATOR, kOperatorLength, buffer.data()) == KVAX_SUCCESS) {
    LWM2M_INFO("Wait for the NV callback...");
    if (!kvax::await_nv_report(nv, read.done, kNvReadDone)) LWM2M_ERROR("NV read timed out");
  } else {
    LWM2M_ERROR("Cannot read NV item...");
  }
  LWM2M_DEBUG("kvax_nv_deinit returning %d", static_cast<int>(kvax_nv_deinit(nv)));
  return read.text;
}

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
  LWM2M_INFO("Created tasks Agent%s with handle %p", task_name.c_str(),
             static_cast<void*>(task.handle()));
  return task.resume().ok();
}

}  // namespace

std::string_view module_operator() { return operator_text.view(); }

void lwm2m_start_task() {
  LWM2M_INFO("Task synchronized");
  LWM2M_INFO("lwm2m main started...");
  start_task_table();
  // The API hears every agent's answers and events, from the first one on.
  set_agent_events(&api::agent_session());
  // Without power saving the maker's agent starts disabled.
  reset_enable_flag(power_saving_enabled());
  operator_text = read_module_operator();
  const std::string_view module_operator = operator_text.view();
  plan = plan_agents(module_operator);
  set_working_directory_mode(plan.operator_directory_mode);
  clean_after_update(plan.operator_directory_mode, module_operator);
  // The maker configuration, when there is one, gives the APN class that enables its agent.
  if (sms::lwm2m_sms_manager_init(plan.maker_path.c_str()) != 0) {
    LWM2M_ERROR("lwm2m_sms_manager_init failed!");
  }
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
  // The agent keeps the name that it runs under in its task table entry.
  if (plan.run_operator) create_agent(agent_tasks[1], plan.operator_path, module_operator);
}

}  // namespace lwm2m::agent
