/*
 * Carries primitives from any task to the agent that owns a queue. send_primitive copies the
 * payload to the heap, queues the pointer with the code and then signals the agents; get_primitive
 * takes the pair and frees the copy, and handle_next_primitive feeds the outcome to the state
 * machine. A queue has to be made by init_primitive_queue first, since both ends fail without it.
 */
#include "lwm2m/agent/primitives.h"

#include <array>

#include "kvax/os/heap.h"
#include "kvax/os/queue.h"
#include "kvax/os/task.h"
#include "lwm2m/agent/config.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

// `Lwm2mPrimitive`, the queue's message: the code and a pointer to the payload, which then belongs
// to the receiver.
struct Lwm2mPrimitive {
  PrimitiveCode code;
  PrimitivePayload* payload;
};

// A sender of ENABLE lets the agent start on it before it goes on.
constexpr uint32_t kAfterEnableMs = 400;
constexpr size_t kQueues = 2;
constexpr const char* kQueueNames[kQueues] = {"LWM2M_Queue0", "LWM2M_Queue1"};

// A queue that exists has at least one user; init sets the count to 1 and release deletes the
// queue when it reaches 0.
struct AgentQueue {
  kvax::Queue<Lwm2mPrimitive> queue;
  uint32_t users = 0;
};
std::array<AgentQueue, kQueues> queues;

// Depends on the order of AgentId: the ids strictly between kVlq and kCommon share queue 1, and
// kCommon has no queue.
AgentQueue* queue_of(AgentId id) {
  if (id == AgentId::kVlq) return &queues[0];
  if (id > AgentId::kVlq && id < AgentId::kCommon) return &queues[1];
  return nullptr;
}

// The text is printed with %s, so agent_queue_name has to give a view that ends in a terminator.
const char* queue_name(AgentId id) { return agent_queue_name(id).data(); }

}  // namespace

uint32_t wake_flags_of(PrimitiveCode code) {
  if (code == PrimitiveCode::kEnableReq || code == PrimitiveCode::kEnableReadReq) {
    return kEnableQueuedFlag;
  }
  if (is_data_request(code) || code == PrimitiveCode::kDisableReq ||
      code == PrimitiveCode::kAckReq || code == PrimitiveCode::kMonitorInd) {
    return kRequestQueuedFlag;
  }
  return 0;
}

int init_primitive_queue(AgentId id) {
  AgentQueue* entry = queue_of(id);
  if (!entry || entry->queue) return -1;
  // The entry's place in the array picks its name: &queues[1] gives index 1 and LWM2M_Queue1.
  const size_t index = static_cast<size_t>(entry - queues.data());
  if (!entry->queue.create(kQueueNames[index], kPrimitiveQueueDepth)) return -1;
  entry->users = 1;
  LWM2M_INFO("Successfully initialized #%d instance of %s queue", static_cast<int>(entry->users),
             queue_name(id));
  return 0;
}

void release_primitive_queue(AgentId id) {
  AgentQueue* entry = queue_of(id);
  if (!entry || !entry->queue) return;
  if (--entry->users == 0) entry->queue.reset();
  LWM2M_INFO("#%d instances remaining on %s queue", static_cast<int>(entry->users), queue_name(id));
}

bool primitive_queue_ready(AgentId id) {
  const AgentQueue* entry = queue_of(id);
  return entry && entry->queue && entry->users > 0;
}

int send_primitive(AgentId id, PrimitiveCode code, const PrimitivePayload& payload) {
  AgentQueue* entry = queue_of(id);
  if (!entry) {
    LWM2M_ERROR("PRIM Sent failed. INVALID ARGS ");
    return -1;
  }
  if (!entry->queue) {
    LWM2M_ERROR("PRIM Sent failed. INVALID HANDLE ");
    return -1;
  }
  // Until the queue has accepted the pointer, the unique pointer owns the copy, so a refused send
  // frees it on return.
  auto owned = kvax::try_make_unique<PrimitivePayload>(payload);
  if (!owned) {
    LWM2M_ERROR("PRIM Sent failed.");
    return kPrimitiveNoMemory;
  }
  if (!entry->queue.send({code, owned.get()})) {
    LWM2M_ERROR("PRIM Sent failed.");
    return -1;
  }
  // From here the receiver may already have freed the payload; nothing below may touch it.
  owned.release();
  LWM2M_DEBUG("PRIM Send to %s agent: 0x%08X", queue_name(id), static_cast<unsigned>(code));
  // Signalled only after queuing, so that an agent woken by the flags finds the primitive.
  if (const uint32_t flags = wake_flags_of(code)) signal_all_agents(flags);
  if (code == PrimitiveCode::kEnableReq) kvax::sleep_ms(kAfterEnableMs);
  return 0;
}

std::optional<Primitive> get_primitive(AgentId id) {
  AgentQueue* entry = queue_of(id);
  if (!entry || !entry->queue) return std::nullopt;
  const auto queued = entry->queue.receive(kvax::kNoWait);
  if (!queued) return std::nullopt;
  // Takes over the sender's copy and frees it on return, once its value is in the result.
  const kvax::UniquePtr<PrimitivePayload> payload(queued->payload);
  LWM2M_DEBUG("PRIM Get on %s agent: 0x%08X", queue_name(id), static_cast<unsigned>(queued->code));
  return Primitive{queued->code, payload ? *payload : PrimitivePayload{}};
}

bool handle_next_primitive(Lwm2mStateMachine& machine, AgentId id) {
  auto primitive = get_primitive(id);
  if (!primitive) {
    // An idle turn still updates the machine, with kNone, but does not call begin_turn.
    machine.update(PrimitiveCode::kNone);
    return false;
  }
  machine.begin_turn();
  machine.update(primitive->code, primitive->payload);
  LWM2M_DEBUG("State machine returned %d", static_cast<int>(machine.state()));
  return true;
}

}  // namespace lwm2m::agent
