// Message queues, in the creator's memory or on OsHeap.
#include "kvax/os/core/object.h"

using namespace kvax::core;

namespace {

constexpr size_t kWordSize = sizeof(uint32_t);

// What is left of an area from its first word boundary on.
std::span<uint8_t> word_aligned(uint8_t* area, size_t size) {
  void* start = area;
  if (!std::align(kWordSize, 0, start, size)) return {};
  return {static_cast<uint8_t*>(start), size};
}

}  // namespace

struct KVAX_OS_Q_ATTR : Tagged<tag("Q_AT")> {
  KVAX_OS_RESULT_E set(uint32_t item, Value value) {
    switch (item) {
      case KVAX_OS_Q_MESSAGE_WORDS:
        return store(message_words, value);
      case KVAX_OS_Q_AREA:
        return store(area, value);
      case KVAX_OS_Q_AREA_SIZE:
        return store(area_size, value);
      default:
        return names.set_attribute(item, value);
    }
  }

  uint8_t* area = nullptr;
  Names names;
  uint32_t area_size = 0;
  uint32_t message_words = 0;
};

struct KVAX_OS_Q : Tagged<tag("QUEU")> {
  KVAX_OS_Q(const KVAX_OS_Q_ATTR& attr, std::span<uint8_t> area, kvax::Buffer allocated)
      : heap_area(std::move(allocated)),
        kernel(attr.message_words * kWordSize, area),
        names(attr.names) {}

  kvax::Buffer heap_area;  // Empty when the area is the creator's.
  platform::Queue kernel;
  Names names;
};

KVAX_OS_RESULT_E kvax_os_q_setAttrItem(KVAX_OS_Q_ATTR_HANDLE* attr, uint32_t count, ...) {
  va_list arguments;
  va_start(arguments, count);
  const auto result = apply_items(attr, {count, arguments});
  va_end(arguments);
  return result;
}

KVAX_OS_RESULT_E kvax_os_q_init(KVAX_OS_Q_HANDLE* queue, KVAX_OS_Q_ATTR_HANDLE* attr) {
  if (const auto error = check_init(queue, attr)) return error;
  const KVAX_OS_Q_ATTR& wanted = **attr;

  kvax::Buffer allocated;
  if (!wanted.area) {
    if (wanted.area_size == 0) return KVAX_OS_INVALID;
    if (!allocated.allocate(wanted.area_size)) return KVAX_OS_NO_MEMORY;
  }
  const auto area = wanted.area ? word_aligned(wanted.area, wanted.area_size) : allocated.span();
  if (wanted.message_words == 0 || wanted.message_words > area.size() / kWordSize) {
    return KVAX_OS_BAD_SIZE;
  }
  return finish_init(queue, attr, area, std::move(allocated));
}

KVAX_OS_RESULT_E kvax_os_q_deinit(KVAX_OS_Q_HANDLE queue) { return destroy(queue); }

KVAX_OS_RESULT_E kvax_os_q_tx(KVAX_OS_Q_HANDLE queue, const void* message, uint32_t timeout,
                              bool to_front) {
  if (const auto error = check(queue, message)) return error;
  return to_result(queue->kernel.send(message, timeout, to_front));
}

KVAX_OS_RESULT_E kvax_os_q_rx(KVAX_OS_Q_HANDLE queue, void* message, uint32_t timeout) {
  if (const auto error = check(queue, message)) return error;
  return to_result(queue->kernel.receive(message, timeout));
}

KVAX_OS_RESULT_E kvax_os_q_prioritize(KVAX_OS_Q_HANDLE queue) { return prioritize(queue); }

KVAX_OS_RESULT_E kvax_os_q_clear(KVAX_OS_Q_HANDLE queue) {
  if (const auto error = check(queue)) return error;
  queue->kernel.flush();
  return KVAX_OS_SUCCESS;
}

KVAX_OS_RESULT_E kvax_os_q_getItem(KVAX_OS_Q_HANDLE queue, uint32_t item, uintptr_t* out,
                                   size_t length) {
  if (const auto error = check(queue, out)) return error;
  const platform::Queue& kernel = queue->kernel;
  switch (item) {
    case KVAX_OS_Q_MESSAGE_WORDS:
      return report(out, kernel.message_size() / kWordSize);
    case KVAX_OS_Q_AREA:
      return report(out, kernel.area().data());
    case KVAX_OS_Q_AREA_SIZE:
      return report(out, kernel.capacity() * kernel.message_size());
    case KVAX_OS_Q_WAITERS:
      return report(out, kernel.waiter_count());
    case KVAX_OS_Q_FIRST_WAITER:
      return report(out, task_of(kernel.first_waiter()));
    case KVAX_OS_Q_MESSAGES:
      return report(out, kernel.size());
    case KVAX_OS_Q_FREE_SLOTS:
      return report(out, kernel.capacity() - kernel.size());
    default:
      return queue->names.get_item(item, out, length);
  }
}

KVAX_OS_RESULT_E kvax_os_q_setItem(KVAX_OS_Q_HANDLE queue, uint32_t item, uintptr_t value) {
  if (const auto error = check(queue)) return error;
  return queue->names.set_item(item, Value(value));
}
