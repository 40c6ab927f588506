// Which of the program's callbacks gets the indications of which handle.
#pragma once

#include <optional>

#include "records/record.h"

namespace kvax::rm {

// Positive as an int32_t, and different each time, so a stale handle never finds a new object.
HandleValue new_handle_value();

struct Listener {
  // Unpacks the indication in `record.request` and calls the callback. Null: nobody listens.
  void (*deliver)(const Listener& listener, const KVAX_RM_REQUEST& record) = nullptr;
  uintptr_t callback = 0;  // Of the family's own type: see to_word() and from_word().
  void* context = nullptr;
};

// For the families that send a GeneralIndication.
Listener general_listener(KVAX_IND_CALLBACK callback, void* context);

// Replaces the handle's listener. False when there is no memory.
[[nodiscard]] bool listen(HandleValue handle, const Listener& listener);
void stop_listening(HandleValue handle);
std::optional<Listener> listener_of(HandleValue handle);

// An indication whose handle has no listener is dropped.
void deliver_indication(const KVAX_RM_REQUEST& record);

}  // namespace kvax::rm
