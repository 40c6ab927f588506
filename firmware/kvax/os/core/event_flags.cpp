// Groups of 32 event flags.
#include "kvax/os/core/object.h"

using namespace kvax::core;

// The options reach the kernel as they are.
static_assert(KVAX_OS_EV_SET_AND == platform::EventFlags::kAnd);
static_assert(KVAX_OS_EV_GET_ALL == platform::EventFlags::kAll);
static_assert(KVAX_OS_EV_GET_ANY_AND_CLEAR == platform::EventFlags::kClear);

struct KVAX_OS_EV_ATTR : Tagged<tag("EVAT")> {
  KVAX_OS_RESULT_E set(uint32_t item, Value value) { return names.set_attribute(item, value); }

  Names names;
};

struct KVAX_OS_EV : Tagged<tag("EVE_")> {
  explicit KVAX_OS_EV(const KVAX_OS_EV_ATTR& attr) : names(attr.names) {}

  platform::EventFlags kernel;
  Names names;
};

KVAX_OS_RESULT_E kvax_os_ev_setAttrItem(KVAX_OS_EV_ATTR_HANDLE* attr, uint32_t count, ...) {
  va_list arguments;
  va_start(arguments, count);
  const auto result = apply_items(attr, {count, arguments});
  va_end(arguments);
  return result;
}

KVAX_OS_RESULT_E kvax_os_ev_init(KVAX_OS_EV_HANDLE* group, KVAX_OS_EV_ATTR_HANDLE* attr) {
  if (const auto error = check_init(group, attr)) return error;
  return finish_init(group, attr);
}

KVAX_OS_RESULT_E kvax_os_ev_deinit(KVAX_OS_EV_HANDLE group) { return destroy(group); }

KVAX_OS_RESULT_E kvax_os_ev_set(KVAX_OS_EV_HANDLE group, uint32_t flags, uint32_t option) {
  if (const auto error = check(group)) return error;
  return to_result(group->kernel.set(flags, option));
}

KVAX_OS_RESULT_E kvax_os_ev_get(KVAX_OS_EV_HANDLE group, uint32_t wanted, uint32_t option,
                                uint32_t* actual, uint32_t timeout) {
  if (const auto error = check(group, actual)) return error;
  return to_result(group->kernel.get(wanted, option, actual, timeout));
}

KVAX_OS_RESULT_E kvax_os_ev_getItem(KVAX_OS_EV_HANDLE group, uint32_t item, uintptr_t* out,
                                    size_t length) {
  if (const auto error = check(group, out)) return error;
  switch (item) {
    case KVAX_OS_EV_WAITERS:
      return report(out, group->kernel.waiter_count());
    case KVAX_OS_EV_FIRST_WAITER:
      return report(out, task_of(group->kernel.first_waiter()));
    case KVAX_OS_EV_FLAGS:
      return report(out, group->kernel.flags());
    default:
      return group->names.get_item(item, out, length);
  }
}

KVAX_OS_RESULT_E kvax_os_ev_setItem(KVAX_OS_EV_HANDLE group, uint32_t item, uintptr_t value) {
  if (const auto error = check(group)) return error;
  return group->names.set_item(item, Value(value));
}
