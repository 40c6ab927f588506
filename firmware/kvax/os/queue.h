// A message queue that deletes itself (see owner.h). It is sized by its message type, so messages
// may hold pointers of either width and be of any length.
#pragma once

#include <optional>

#include "kvax/os/owner.h"

namespace kvax {

// The part of Queue that is the same for every message type.
class QueueBase : public Owner<KVAX_OS_Q, kvax_os_q_deinit> {
 public:
  size_t size() const;
  size_t free_slots() const;
  bool empty() const { return size() == 0; }
  // Discards the messages without freeing anything that they point to.
  OsResult clear() const { return kvax_os_q_clear(handle()); }

 protected:
  OsResult create(const char* name, uint32_t capacity, uint32_t message_words);
};

template <typename Message>
class Queue : public QueueBase {
 public:
  // The name is not copied.
  [[nodiscard]] OsResult create(const char* name, uint32_t capacity) {
    static_assert(std::is_trivially_copyable_v<Message>, "messages are copied as bytes");
    return QueueBase::create(name, capacity, KVAX_OS_Q_WORDS(Slot));
  }

  OsResult send(const Message& message, Ticks timeout = kNoWait) const {
    return transmit(message, timeout, false);
  }
  OsResult send_to_front(const Message& message, Ticks timeout = kNoWait) const {
    return transmit(message, timeout, true);
  }

  // Nothing when the wait failed.
  std::optional<Message> receive(Ticks timeout = kWaitForever) const {
    Slot slot;
    if (kvax_os_q_rx(handle(), &slot, count_of(timeout)) != KVAX_OS_SUCCESS) return std::nullopt;
    return slot.message;
  }

 private:
  // The kernel copies whole words, which may be more than a Message.
  union Slot {
    Slot() {}
    explicit Slot(const Message& value) : message(value) {}

    Message message;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): a message may be a pointer.
    uint32_t words[KVAX_OS_Q_WORDS(Message)];
  };

  OsResult transmit(const Message& message, Ticks timeout, bool to_front) const {
    const Slot slot(message);
    return kvax_os_q_tx(handle(), &slot, count_of(timeout), to_front);
  }
};

}  // namespace kvax
