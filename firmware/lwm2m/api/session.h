// What the API makes of an agent's answers and events: the answers to its handles, the requests
// on paths carried out on the agent's own client, the status lines and the monitoring of objects.
// One sink serves every agent; each agent's state machine stays with the agent.
#pragma once

#include <array>
#include <cstdint>

#include "lwm2m/agent/events.h"
#include "lwm2m/agent/monitoring.h"
#include "lwm2m/agent/state_machine.h"
#include "lwm2m/common/agent.h"

namespace lwm2m {
class Lwm2mClient;
}

namespace lwm2m::api {

class AgentSession final : public agent::AgentEvents {
 public:
  AgentSession() = default;
  AgentSession(const AgentSession&) = delete;
  AgentSession& operator=(const AgentSession&) = delete;

  // ---- agent::AgentEvents
  void started(AgentId agent, const agent::Lwm2mStateMachine& machine) override;
  void stopped(AgentId agent) override;
  void respond(AgentId agent, agent::PrimitiveCode request, const agent::PrimitivePayload& payload,
               uint8_t result) override;
  void client_disabled(AgentId agent) override;
  void ring(AgentId agent, agent::RingType type, uint8_t apn_class) override;
  void end_session(AgentId agent) override;
  void info(AgentId agent, const agent::InformationRecord& record) override;
  void server_status(AgentId agent, uint8_t status, uint16_t short_server_id) override;
  void monitor(AgentId agent, const Path& path) override;
  void status(AgentId agent, const char* text, std::optional<uint16_t> short_server_id,
              bool force) override;

 private:
  // What the sink keeps of one agent between its events.
  struct Slot {
    const agent::Lwm2mStateMachine* machine = nullptr;
  };
  // A request is carried out for one agent, on that agent's task.
  struct Turn {
    AgentId id;
    Slot& slot;
    const agent::Lwm2mStateMachine& machine;
    Lwm2mClient* client;
  };

  Slot* slot_of(AgentId agent);
  void answer_data(Turn& turn, agent::PrimitiveCode request, const agent::DataRequest& data,
                   uint8_t result);
  static uint8_t read(Turn& turn, const agent::DataRequest& request, uint8_t& type, uint32_t& size);
  static uint8_t write(Turn& turn, const agent::DataRequest& request);
  static uint8_t execute(Turn& turn, const agent::DataRequest& request);
  static uint8_t write_status(Turn& turn, const agent::DataRequest& request);
  static uint8_t set(Turn& turn, const agent::DataRequest& request);
  static uint8_t get(Turn& turn, const agent::DataRequest& request, uint32_t& size);
  static uint8_t monitoring(Turn& turn, const agent::DataRequest& request, uint8_t& mode,
                            std::span<Path, agent::kMonitoredMax> list);
  static void answer_monitoring(Turn& turn, const agent::DataRequest& request, uint8_t result);
  static uint8_t new_instance(Turn& turn, const agent::DataRequest& request);
  static bool session_open(const Turn& turn);

  std::array<Slot, static_cast<size_t>(AgentId::kCommon)> slots_{};
};

// The sink that the start task registers with the agents, once, before any agent runs.
AgentSession& agent_session();

}  // namespace lwm2m::api
