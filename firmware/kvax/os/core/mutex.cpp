// Mutexes, with or without priority inheritance.
#include "kvax/os/core/object.h"

using namespace kvax::core;

struct KVAX_OS_MTX_ATTR : Tagged<tag("M_AT")> {
  KVAX_OS_RESULT_E set(uint32_t item, Value value) {
    return item == KVAX_OS_MTX_INHERIT ? store(inherit, value) : names.set_attribute(item, value);
  }

  Names names;
  bool inherit = false;
};

struct KVAX_OS_MTX : Tagged<tag("MTX_")> {
  explicit KVAX_OS_MTX(const KVAX_OS_MTX_ATTR& attr)
      : kernel(attr.inherit), names(attr.names), inherit(attr.inherit) {}

  platform::Mutex kernel;
  Names names;
  bool inherit;
};

KVAX_OS_RESULT_E kvax_os_mtx_setAttrItem(KVAX_OS_MTX_ATTR_HANDLE* attr, uint32_t count, ...) {
  va_list arguments;
  va_start(arguments, count);
  const auto result = apply_items(attr, {count, arguments});
  va_end(arguments);
  return result;
}

KVAX_OS_RESULT_E kvax_os_mtx_init(KVAX_OS_MTX_HANDLE* mutex, KVAX_OS_MTX_ATTR_HANDLE* attr) {
  if (const auto error = check_init(mutex, attr)) return error;
  return finish_init(mutex, attr);
}

KVAX_OS_RESULT_E kvax_os_mtx_deinit(KVAX_OS_MTX_HANDLE mutex) { return destroy(mutex); }

KVAX_OS_RESULT_E kvax_os_mtx_lock(KVAX_OS_MTX_HANDLE mutex, uint32_t timeout) {
  if (const auto error = check(mutex)) return error;
  return to_result(mutex->kernel.lock(timeout));
}

KVAX_OS_RESULT_E kvax_os_mtx_unlock(KVAX_OS_MTX_HANDLE mutex) {
  if (const auto error = check(mutex)) return error;
  return to_result(mutex->kernel.unlock());
}

KVAX_OS_RESULT_E kvax_os_mtx_prioritize(KVAX_OS_MTX_HANDLE mutex) { return prioritize(mutex); }

KVAX_OS_RESULT_E kvax_os_mtx_getItem(KVAX_OS_MTX_HANDLE mutex, uint32_t item, uintptr_t* out,
                                     size_t length) {
  if (const auto error = check(mutex, out)) return error;
  switch (item) {
    case KVAX_OS_MTX_INHERIT:
      return report(out, mutex->inherit);
    case KVAX_OS_MTX_LOCK_COUNT:
      return report(out, mutex->kernel.lock_count());
    case KVAX_OS_MTX_WAITERS:
      return report(out, mutex->kernel.waiter_count());
    case KVAX_OS_MTX_FIRST_WAITER:
      return report(out, task_of(mutex->kernel.first_waiter()));
    case KVAX_OS_MTX_OWNER:
      return report(out, task_of(mutex->kernel.owner()));
    default:
      return mutex->names.get_item(item, out, length);
  }
}

KVAX_OS_RESULT_E kvax_os_mtx_setItem(KVAX_OS_MTX_HANDLE mutex, uint32_t item, uintptr_t value) {
  if (const auto error = check(mutex)) return error;
  return mutex->names.set_item(item, Value(value));
}
