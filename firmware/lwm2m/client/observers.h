// Observations: who watches which path, and when a change is worth a notification.
#pragma once

#include <array>

#include "lwm2m/client/attributes.h"
#include "lwm2m/client/serdes.h"
#include "lwm2m/client/tree.h"

namespace lwm2m {

// One for each server address and path.
struct Lwm2mObservation {
  using Digest = std::array<uint8_t, 32>;

  Path path;
  Address peer;
  ContentType content_type;
  Accept accept;
  util::FixedText<kMaxTokenLength> token;
  int64_t last_notified;
  uint32_t sequence = 1;
  std::optional<uint16_t> last_message_id;

  // The observed values at the last change that counted: all as a digest, and the numbers as such.
  Digest last_digest = {};
  Tree last_numbers;

  bool changed = false;
  bool announced = false;
  std::optional<Path> touched;  // Another task has changed this path; it is read at the next pass.
};

// The answer to an Observe request. A failed one stores nothing.
Response start_observation(Lwm2mCoreContext& core, const Request& request, const Path& path);
void cancel_observation(Lwm2mCoreContext& core, const Address& peer, const Path& path);
bool reset_observation(Lwm2mCoreContext& core, const Address& peer, uint16_t message_id);
// Those at and below the path.
void remove_observations(Lwm2mCoreContext& core, const Path& path);

// Reads every observation that covers the path again, and flags those that are due a notification.
void Lwm2m_MarkObserversChanged(Lwm2mCoreContext& core, const Path& path);
void mark_all_observers_changed(Lwm2mCoreContext& core);
// Calls nothing and so cannot be preempted, which makes it safe on another task.
void touch_observers(Lwm2mCoreContext& core, const Path& path);

void run_notification_pass(Lwm2mCoreContext& core, int64_t now);

}  // namespace lwm2m
