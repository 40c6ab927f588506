#include "kvax/os/queue.h"

#include "kvax/os/attributes.h"

namespace kvax {

OsResult QueueBase::create(const char* name, uint32_t capacity, uint32_t message_words) {
  const uint64_t area_size = uint64_t{capacity} * message_words * sizeof(uint32_t);
  if (area_size > UINT32_MAX) return KVAX_OS_NO_MEMORY;
  return replace(from_items(kvax_os_q_setAttrItem, kvax_os_q_init, Item(KVAX_OS_ITEM_NAME, name),
                            Item(KVAX_OS_Q_MESSAGE_WORDS, message_words),
                            Item(KVAX_OS_Q_AREA_SIZE, area_size)));
}

size_t QueueBase::size() const { return item_of(kvax_os_q_getItem, handle(), KVAX_OS_Q_MESSAGES); }

size_t QueueBase::free_slots() const {
  return item_of(kvax_os_q_getItem, handle(), KVAX_OS_Q_FREE_SLOTS);
}

}  // namespace kvax
