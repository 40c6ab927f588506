// Semaphores: counting, binary, or counting up to a ceiling.
#include "kvax/os/core/object.h"

using namespace kvax::core;

namespace kvax::core {

constexpr uint32_t kSemaphoreTypeMask = 0x3;

// What an attribute object hands on to its semaphore.
struct SemaphoreSettings {
  KVAX_OS_RESULT_E set_item(uint32_t item, Value value) {
    if (item == KVAX_OS_SEM_CEILING) return store(ceiling, value);
    if (item == KVAX_OS_SEM_PRIORITIZE) return store(prioritize, value);
    return names.set_item(item, value);
  }

  uint32_t highest_count() const {
    if (type == KVAX_OS_SEM_BINARY) return 1;
    return type == KVAX_OS_SEM_WITH_CEILING ? ceiling : UINT32_MAX;
  }

  Names names;
  uint32_t type = KVAX_OS_SEM_COUNTING;
  uint32_t ceiling = 0;
  bool prioritize = false;
};

}  // namespace kvax::core

struct KVAX_OS_SEM_ATTR : Tagged<tag("S_AT")> {
  KVAX_OS_RESULT_E set(uint32_t item, Value value) {
    switch (item) {
      case KVAX_OS_ITEM_NAME:
        return store(settings.names.name, value);
      case KVAX_OS_SEM_TYPE:
        return store(settings.type, Value(value.number() & kSemaphoreTypeMask));
      case KVAX_OS_SEM_COUNT:
        return store(initial_count, value);
      default:
        return settings.set_item(item, value);
    }
  }

  SemaphoreSettings settings;
  uint32_t initial_count = 0;
};

struct KVAX_OS_SEM : Tagged<tag("SEMA")> {
  explicit KVAX_OS_SEM(const KVAX_OS_SEM_ATTR& attr)
      : kernel(attr.initial_count), settings(attr.settings) {}

  platform::Semaphore kernel;
  SemaphoreSettings settings;
};

KVAX_OS_RESULT_E kvax_os_sem_setAttrItem(KVAX_OS_SEM_ATTR_HANDLE* attr, uint32_t count, ...) {
  va_list arguments;
  va_start(arguments, count);
  const auto result = apply_items(attr, {count, arguments});
  va_end(arguments);
  return result;
}

KVAX_OS_RESULT_E kvax_os_sem_init(KVAX_OS_SEM_HANDLE* sem, KVAX_OS_SEM_ATTR_HANDLE* attr) {
  if (const auto error = check_init(sem, attr)) return error;
  return finish_init(sem, attr);
}

KVAX_OS_RESULT_E kvax_os_sem_deinit(KVAX_OS_SEM_HANDLE sem) { return destroy(sem); }

KVAX_OS_RESULT_E kvax_os_sem_get(KVAX_OS_SEM_HANDLE sem, uint32_t timeout) {
  if (const auto error = check(sem)) return error;
  return to_result(sem->kernel.get(timeout));
}

KVAX_OS_RESULT_E kvax_os_sem_put(KVAX_OS_SEM_HANDLE sem) {
  if (const auto error = check(sem)) return error;
  if (sem->settings.prioritize) sem->kernel.prioritize();
  return to_result(sem->kernel.put(sem->settings.highest_count()));
}

KVAX_OS_RESULT_E kvax_os_sem_prioritize(KVAX_OS_SEM_HANDLE sem) { return prioritize(sem); }

KVAX_OS_RESULT_E kvax_os_sem_getItem(KVAX_OS_SEM_HANDLE sem, uint32_t item, uintptr_t* out,
                                     size_t length) {
  if (const auto error = check(sem, out)) return error;
  switch (item) {
    case KVAX_OS_SEM_TYPE:
      return report(out, sem->settings.type);
    case KVAX_OS_SEM_CEILING:
      return report(out, sem->settings.ceiling);
    case KVAX_OS_SEM_PRIORITIZE:
      return report(out, sem->settings.prioritize);
    case KVAX_OS_SEM_COUNT:
      return report(out, sem->kernel.count());
    case KVAX_OS_SEM_WAITERS:
      return report(out, sem->kernel.waiter_count());
    case KVAX_OS_SEM_FIRST_WAITER:
      return report(out, task_of(sem->kernel.first_waiter()));
    default:
      return sem->settings.names.get_item(item, out, length);
  }
}

KVAX_OS_RESULT_E kvax_os_sem_setItem(KVAX_OS_SEM_HANDLE sem, uint32_t item, uintptr_t value) {
  if (const auto error = check(sem)) return error;
  return sem->settings.set_item(item, Value(value));
}
