// The agent's lines carry one name in the trace, whichever of its files they come from.
#define LWM2M_LOG_SOURCE "agent_main.cpp"

#include "lwm2m/agent/agent_loop.h"

#include <optional>

#include "kvax/fs/file.h"
#include "kvax/os/task.h"
#include "lwm2m/agent/apn_profile.h"
#include "lwm2m/agent/connectivity.h"
#include "lwm2m/agent/events.h"
#include "lwm2m/agent/primitives.h"
#include "lwm2m/agent/start.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/common/log.h"
#include "lwm2m/xml/service_mgmt.h"

namespace lwm2m::agent {
namespace {

constexpr uint32_t kLoopPeriodMs = 500;
constexpr int kActivationFailed = -1;
constexpr int kHandleAttempts = 10;

// The host hears of a give-up even while it has not asked for the status lines.
constexpr const char* kForceExit = "FORCE_EXIT";

// The maker's agent disables itself as a host would and ends its session as a De-register does.
// 0 once the disable is queued.
int give_up_maker() {
  const int disabled = send_primitive(AgentId::kVlq, PrimitiveCode::kDisableReq, HandleRequest{});
  if (disabled != 0) {
    if (disabled == kPrimitiveNoMemory) {
      LWM2M_ERROR("Error sending disable request. HEAP ERR");
    } else {
      LWM2M_ERROR("Error sending disable request");
    }
    return -1;
  }
  // The disable has gone: a second one on the next turn would only be refused, so a lost
  // indication is left to the client's own De-register, whose end says the same.
  const int deregistered = send_primitive(AgentId::kVlq, PrimitiveCode::kDeregisteredInd,
                                          ServerInfo{ServerEvent::kDeregistered, 0});
  if (deregistered == kPrimitiveNoMemory) {
    LWM2M_ERROR("Error sending dereg request. HEAP ERR");
  } else if (deregistered != 0) {
    LWM2M_ERROR("Error sending deregister request");
  }
  if (AgentEvents* events = agent_events()) {
    events->status(AgentId::kVlq, kForceExit, std::nullopt, true);
  }
  return 0;
}

// A client that has used up its DTLS alerts or bootstrap attempts, or a context that does not
// come up, stops an operator's agent: retrying would only repeat what was refused. The maker's
// agent keeps its task, since a host or program may enable it again.
bool give_up(AgentId id) {
  LWM2M_ERROR("!!!CLIENT CRITICAL CONDITION!!! Give up and stop the client");
  if (id == AgentId::kVlq) return give_up_maker() == 0;
  if (id >= AgentId::kCommon) return false;
  update_apn_profile_once(id);
  if (set_required_action(nullptr, Action::kStopping) == 0) return true;
  LWM2M_ERROR("Error deactivating TASK %X [%d]", 0, static_cast<int>(id));
  return false;
}

// The sockets move onto the context once it has come up again.
void follow_context(Lwm2mClient& client) {
  if (!context_notify()) return;
  if (Lwm2mClient_RebindSockets(client, task_cid())) {
    set_context_notify(nullptr, false);
  } else {
    LWM2M_WARNING("Sockets not moved onto cid %d", task_cid());
  }
}

// True once the agent has been asked to stop and the client has stopped.
bool follow_required_action(Lwm2mClient& client) {
  const Action current = agent::current_action();
  if (required_action() == Action::kStopping && current != Action::kStopping) {
    LWM2M_INFO("Terminating task %p... ", static_cast<void*>(kvax_os_taskGetId()));
    Lwm2mClient_Stop(client);
    set_current_action(nullptr, Action::kStopping);
    return true;
  }
  return current == Action::kStopping || current == Action::kClientDestroyed;
}

// Power saving taken as off when the service cannot say.
bool maker_power_saving() {
  const std::optional<bool> enabled = power_saving_state();
  if (!enabled) LWM2M_ERROR("varlo_lwm2m_utils_psm_get_psm_enabled Error");
  return enabled.value_or(false);
}

// What the agent loop keeps from one turn to the next.
struct LoopState {
  // The agent works for its server, and its context is kept up. A deregistering agent has
  // stopped working but keeps the context that it has, or its De-register would never leave.
  bool wanted = false;
  bool keeps_context = false;
  bool handles_enabled = false;
  // Failed attempts at the profile's handles, and the result of the last one.
  int handle_attempts = 0;
  int handles_result = -1;
  bool give_up_armed = true;
  uint32_t context_up_turns = 0;
};

// The maker's agent: a deregistration that its machine asks for, and a context that stays up
// while the agent is disabled.
void maker_turn(Lwm2mClient& client, const Lwm2mClientConfig& config, AgentHost& host,
                Connection& connection, LoopState& loop) {
  Lwm2mStateMachine& machine = host.machine();
  if (machine.force_deregistration()) {
    LWM2M_INFO("DEREGISTER to be forced!");
    Lwm2mClient_Deregister(client);
  }
  // The client takes the messages later in this turn; an idle session rings for them first.
  if (host.sms_waiting() &&
      send_primitive(static_cast<AgentId>(config.agent_id), PrimitiveCode::kSmsPushInd) != 0) {
    LWM2M_ERROR("SMS_PUSH_IND not sent");
  }
  if (machine.is_enabled() || !connection.active()) {
    loop.context_up_turns = 0;
  } else if (++loop.context_up_turns > config.dm_max_attempts) {
    LWM2M_INFO("Ctx is up! Should be deactivated...");
    if (connection.take_down() != kActivationFailed) loop.context_up_turns = 0;
  }
}

// An operator's agent opens its profile's handles once it runs, trying a few turns more when they
// do not open.
void enable_operator_handles(ProfileHandles& handles, LoopState& loop) {
  if (loop.handles_result == 0 || loop.handle_attempts >= kHandleAttempts) return;
  loop.handles_result = handles.enable();
  if (loop.handles_result != 0) ++loop.handle_attempts;
}

// Brings the context and the profile's handles in line with whether the agent wants to work.
void align_with_machine(Lwm2mClient& client, const Lwm2mClientConfig& config, AgentHost& host,
                        Connection& connection, ProfileHandles& handles, LoopState& loop) {
  const Lwm2mStateMachine& machine = host.machine();
  loop.keeps_context =
      static_cast<AgentId>(config.agent_id) == AgentId::kVlq && machine.is_enabled();
  loop.wanted = loop.keeps_context && !machine.is_deregistering();
  if (loop.wanted == loop.handles_enabled) return;
  LWM2M_INFO("Task changed status...");
  if (loop.handle_attempts == 0 && loop.wanted && !connection.active()) {
    LWM2M_INFO("Ctx down. It should be activated again!");
    connection.bring_up();
  } else if (loop.handle_attempts == 0 && !loop.keeps_context && connection.active()) {
    LWM2M_INFO("Ctx up. It should be deactivated!");
    connection.take_down();
  }
  int result = 0;
  if (loop.wanted) {
    LWM2M_INFO("Enabling handles...");
    Lwm2mClient_ResetDtlsAlerts(client);
    result = handles.enable();
    loop.give_up_armed = true;
  } else {
    handles.disable();
  }
  // Handles that will not open do not keep the agent from its work for ever.
  if (result == 0 || loop.handle_attempts > kHandleAttempts) {
    loop.handle_attempts = 0;
    set_command_availability(1);
    loop.handles_enabled = loop.wanted;
  } else {
    ++loop.handle_attempts;
  }
}

}  // namespace

void wait_for_enable(AgentHost& host, AgentId id, const kvax::EventFlags& flags) {
  LWM2M_INFO("Waiting for primitive! evtHndl=0x%p mask=0x%X", static_cast<const void*>(&flags),
             kPrimitiveFlags);
  const bool power_saving = maker_power_saving();
  const bool flag_present = kvax::fs::exists(kEnableFlagFile);
  LWM2M_INFO(flag_present ? "file lwm2m_enabled is present" : "file lwm2m_enabled is not present");
  if (power_saving && flag_present) {
    LWM2M_INFO("PSM is enabled and file lwm2m_enabled is present...");
    send_primitive(id, PrimitiveCode::kEnableReq, EnableRequest{});
  }
  for (;;) {
    const std::optional<uint32_t> seen = flags.wait(kPrimitiveFlags);
    if (!seen) {
      LWM2M_ERROR("varlo_lwm2m_utils_wait_resource_ready fail");
      continue;
    }
    // Every request that came meanwhile is answered, not only the first.
    while (handle_next_primitive(host.machine(), id)) {
    }
    if (*seen & kEnableQueuedFlag) {
      LWM2M_INFO("Enable PRIM received (mask=0x%X)! Start the engine!", *seen);
      return;
    }
  }
}

void run_loop(Lwm2mClient& client, const Lwm2mClientConfig& config, AgentHost& host,
              Connection& connection, ProfileHandles& handles) {
  const auto id = static_cast<AgentId>(config.agent_id);
  const bool maker = config.profile == Profile::kVarlo;
  Lwm2mAgentRecord* record = agent_record();
  if (!record) return;
  const bool enabled = maker && host.machine().is_enabled();
  LoopState loop{.wanted = enabled, .keeps_context = enabled};
  for (;;) {
    connection.refresh();
    const int activation = loop.wanted || !maker ? connection.keep_up() : 0;
    if (!maker) enable_operator_handles(handles, loop);
    kvax::ScopedLock turn(record->client_turn);
    follow_context(client);
    if (activation == kActivationFailed && loop.give_up_armed) {
      loop.give_up_armed = !give_up(id);
      if (loop.give_up_armed) LWM2M_ERROR("Error deactivating agent");
    }
    if (required_action() == Action::kRunning) {
      handle_next_primitive(host.machine(), id);
      if (maker) maker_turn(client, config, host, connection, loop);
      align_with_machine(client, config, host, connection, handles, loop);
    }
    if (!Lwm2mClient_ClientRunOutState(client)) {
      Lwm2mClient_RunOnce(client);
      xml::poll_observations(client);
    } else if (loop.give_up_armed) {
      loop.give_up_armed = !give_up(id);
    }
    if (follow_required_action(client)) return;
    turn.unlock();
    kvax::sleep_ms(kLoopPeriodMs);
  }
}

}  // namespace lwm2m::agent
