#include "kvax/os/task.h"

#include "kvax/os/attributes.h"

namespace kvax {

void detail::end_task(KVAX_OS_TASK_HANDLE task) {
  if (task == kvax_os_taskGetId()) return;
  kvax_os_taskTerminate(task);
  kvax_os_taskDelete(task);
}

OsResult Task::create(const TaskOptions& options, KVAX_OS_TASK_ENTRY entry, void* argument) {
  const auto init = [&](KVAX_OS_TASK_HANDLE* task, KVAX_OS_TASK_ATTR_HANDLE* attr) {
    return kvax_os_taskCreate(task, attr, entry, argument);
  };
  const OsResult created = replace(from_items(
      kvax_os_taskSetAttrItem, init, Item(KVAX_OS_ITEM_NAME, options.name),
      Item(KVAX_OS_TASK_STACK, options.stack), Item(KVAX_OS_TASK_STACK_SIZE, options.stack_size),
      Item(KVAX_OS_TASK_PRIORITY, options.priority),
      Item(KVAX_OS_TASK_THRESHOLD, options.threshold.value_or(options.priority)),
      Item(KVAX_OS_TASK_TIME_SLICE, options.time_slice)));
  return created && !options.suspended ? resume() : created;
}

bool Task::alive() const {
  if (!handle()) return false;
  const uintptr_t state = item_of(kvax_os_taskGetItem, handle(), KVAX_OS_TASK_STATE);
  return state != KVAX_OS_TASK_FINISHED && state != KVAX_OS_TASK_TERMINATED;
}

}  // namespace kvax
