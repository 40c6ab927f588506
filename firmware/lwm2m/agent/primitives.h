// The agents' primitive queues. Anyone may send; only the agent takes its primitives, one a loop
// turn, and feeds them to its state machine. Queue 0 serves the maker agent, queue 1 the
// operator agent.
#pragma once

#include <optional>

#include "lwm2m/agent/state_machine.h"
#include "lwm2m/common/agent.h"

namespace lwm2m::agent {

inline constexpr uint32_t kPrimitiveQueueDepth = 25;
// The flags that wake an agent that waits for its ENABLE: an ENABLE itself, and any other request.
inline constexpr uint32_t kEnableQueuedFlag = 0x20000;
inline constexpr uint32_t kRequestQueuedFlag = 0x10000;
inline constexpr uint32_t kPrimitiveFlags = kEnableQueuedFlag | kRequestQueuedFlag;

struct Primitive {
  PrimitiveCode code = PrimitiveCode::kNone;
  PrimitivePayload payload;
};

// -1 when the queue exists already or the agent has none.
int init_primitive_queue(AgentId id);
// The last release deletes the queue.
void release_primitive_queue(AgentId id);
bool primitive_queue_ready(AgentId id);

// The payload could not be copied for the queue.
inline constexpr int kPrimitiveNoMemory = -2;

// 0 when queued; -1 when there is no queue or it is full; kPrimitiveNoMemory.
int send_primitive(AgentId id, PrimitiveCode code, const PrimitivePayload& payload = {});
// The oldest primitive, without waiting.
std::optional<Primitive> get_primitive(AgentId id);

// One loop turn of the calling agent's machine: its oldest primitive, or kNone when there is none.
// True when a primitive was taken.
bool handle_next_primitive(Lwm2mStateMachine& machine, AgentId id);

// The flags that a primitive sets on the agents' tasks: every request wakes them.
uint32_t wake_flags_of(PrimitiveCode code);

}  // namespace lwm2m::agent
