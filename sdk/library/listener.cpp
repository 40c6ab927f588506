#include "library/listener.h"

#include <atomic>

#include "kvax/os/sync.h"
#include "kvax/os/vector.h"

namespace kvax::rm {
namespace {

struct Entry {
  HandleValue handle;
  Listener listener;
};

constinit StaticMutex mutex;
constinit Vector<Entry> entries;
constinit std::atomic<uint32_t> handles_made = 0;

auto is_for(HandleValue handle) {
  return [handle](const Entry& entry) { return entry.handle == handle; };
}

void deliver_general(const Listener& listener, const KVAX_RM_REQUEST& record) {
  const auto& indication = *static_cast<const GeneralIndication*>(record.request);
  from_word<KVAX_IND_CALLBACK>(listener.callback)(from_word<void*>(indication.handle),
                                                  record.subfamily, indication.response_size,
                                                  indication.response, listener.context);
}

}  // namespace

HandleValue new_handle_value() { return handles_made++ % INT32_MAX + 1; }

Listener general_listener(KVAX_IND_CALLBACK callback, void* context) {
  return {callback ? deliver_general : nullptr, to_word(callback), context};
}

bool listen(HandleValue handle, const Listener& listener) {
  const ScopedLock lock(mutex);
  Entry* entry = entries.find_if(is_for(handle));
  if (entry) entry->listener = listener;
  return entry || entries.push_back({handle, listener});
}

void stop_listening(HandleValue handle) {
  const ScopedLock lock(mutex);
  entries.erase_if(is_for(handle));
}

std::optional<Listener> listener_of(HandleValue handle) {
  const ScopedLock lock(mutex);
  const Entry* entry = entries.find_if(is_for(handle));
  return entry ? std::optional(entry->listener) : std::nullopt;
}

void deliver_indication(const KVAX_RM_REQUEST& record) {
  if (!record.request) return;
  const auto listener = listener_of(static_cast<const HandleRequest*>(record.request)->handle);
  if (listener && listener->deliver) listener->deliver(*listener, record);
}

}  // namespace kvax::rm
