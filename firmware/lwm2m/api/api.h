// The agents' side of the LWM2M API: how answers and unsolicited events reach the handles that
// programs and AT commands opened with kvax_lwm2m_init().
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvax/lwm2m.h"
#include "lwm2m/agent/state_machine.h"

namespace lwm2m::api {

// To the handle that asked, when it is still open; without one, to every handle. The record and
// what it points to need to live only for the call. Callbacks run on the calling task.
void deliver_event(agent::Requester requester, KVAX_LWM2M_EVENT_E event, void* record, size_t size);

template <typename Record>
void deliver_event(agent::Requester requester, KVAX_LWM2M_EVENT_E event, Record& record) {
  deliver_event(requester, event, &record, sizeof record);
}

// WRITE, SET, MON and NEW_INST carry a heap copy of their data, which the agent frees once it has
// answered; READ, GET and STS carry the caller's buffer.
constexpr bool carries_copy(agent::PrimitiveCode code) {
  using enum agent::PrimitiveCode;
  return code == kWriteReq || code == kSetReq || code == kMonReq || code == kNewInstReq;
}

}  // namespace lwm2m::api
