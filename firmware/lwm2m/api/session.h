// What an agent task does with its primitives: the state machine, and the answers and events that
// it gives the API's handles. Requests on paths are carried out on the agent's own client.
#pragma once

#include <array>
#include <cstdint>

#include "kvax/os/sync.h"
#include "lwm2m/agent/state_machine.h"
#include "lwm2m/common/agent.h"

namespace lwm2m {
class Lwm2mClient;
}

namespace lwm2m::api {

inline constexpr size_t kMonitoredMax = 6;

class AgentSession final : public agent::StateMachineHost {
 public:
  // The maker's agent waits for an ENABLE; an operator's is always on.
  AgentSession(AgentId id, bool always_on) : id_(id), machine_(*this, always_on) {}
  ~AgentSession() override;
  AgentSession(const AgentSession&) = delete;
  AgentSession& operator=(const AgentSession&) = delete;

  // The agent's queue and the flags that wake it. False when either is missing.
  bool open();
  void attach(Lwm2mClient* client) { client_ = client; }

  const agent::StateMachine& machine() const { return machine_; }
  AgentId id() const { return id_; }

  // The maker's agent stays here, answering requests, until an ENABLE (or ENABLE READ) comes.
  void wait_for_enable();
  // One turn of the agent loop: one primitive, and what follows from the state it leaves.
  void turn();

  // From the client core, on the agent's task.
  bool indicate(const Indication& indication);
  void registered();
  // The monitoring of objects.
  int value_changed(const Path& path);
  std::optional<uint32_t> guard_seconds() const;

  // ---- agent::StateMachineHost
  int64_t now_ms() override;
  void start_registration() override;
  void respond(agent::PrimitiveCode request, const agent::PrimitivePayload& payload,
               uint8_t result) override;
  void client_disabled() override;
  void ring(agent::RingType type, uint8_t apn_class) override;
  void end_session() override;
  void info(const agent::InformationRecord& record) override;
  void server_status(uint8_t status, uint16_t short_server_id) override;
  void monitor(const Path& path) override;

 private:
  bool take_primitive();
  void resume_after_sleep();
  bool wanted() const;
  void answer_data(agent::PrimitiveCode request, const agent::DataRequest& data, uint8_t result);
  uint8_t read(const agent::DataRequest& request, uint8_t& type, uint32_t& size);
  uint8_t write(const agent::DataRequest& request);
  uint8_t execute(const agent::DataRequest& request);
  uint8_t write_status(const agent::DataRequest& request);
  uint8_t set(const agent::DataRequest& request);
  uint8_t get(const agent::DataRequest& request, uint32_t& size);
  uint8_t monitoring(const agent::DataRequest& request, uint8_t& mode);
  uint8_t new_instance(const agent::DataRequest& request);
  bool session_open() const;

  const AgentId id_;
  agent::StateMachine machine_;
  Lwm2mClient* client_ = nullptr;
  kvax::EventFlags flags_;
  bool queue_open_ = false;
  bool handles_enabled_ = false;
  std::array<uint16_t, kMonitoredMax> monitored_{};
};

}  // namespace lwm2m::api
