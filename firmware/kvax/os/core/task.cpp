// Tasks: kernel threads with a record at the top of their stack area.
#include "kvax/os/core/object.h"

using namespace kvax::core;
using platform::Thread;

struct KVAX_OS_TASK_ATTR : Tagged<tag("T_AT")> {
  KVAX_OS_RESULT_E set(uint32_t item, Value value) {
    switch (item) {
      case KVAX_OS_TASK_STACK:
        return store(stack, value);
      case KVAX_OS_TASK_STACK_SIZE:
        return store(stack_size, value);
      case KVAX_OS_TASK_PRIORITY:
        return store(priority, value);
      case KVAX_OS_TASK_THRESHOLD:
        return store(threshold, value);
      case KVAX_OS_TASK_TIME_SLICE:
        return store(time_slice, value);
      case KVAX_OS_TASK_AUTO_START:
        return store(auto_start, value);
      default:
        return names.set_attribute(item, value);
    }
  }

  uint8_t* stack = nullptr;
  Names names;
  uint32_t stack_size = 0;
  platform::Priority priority = 0;
  platform::Priority threshold = 0;
  uint16_t time_slice = 0;
  bool auto_start = false;
};

struct KVAX_OS_TASK : Tagged<tag("TASK")> {
  Thread* thread = nullptr;
  Names names;
  uint32_t error_code = 0;
  uint32_t error_origin = 0;
  void* heap_stack = nullptr;  // Null when the stack is the creator's.
  bool auto_start = false;
  bool sleeping = false;
};

namespace {

// The top of every stack area is kept for the task's record and the kernel's control block.
constexpr uint32_t kReservedSize = 316;
constexpr uint32_t kDefaultStackSize = 1024;
static_assert(sizeof(KVAX_OS_TASK) + alignof(KVAX_OS_TASK) <= kReservedSize);

bool has_valid_stack(const KVAX_OS_TASK_ATTR& attr) {
  return attr.stack_size == 0 ? !attr.stack : attr.stack_size >= KVAX_OS_TASK_MIN_STACK_SIZE;
}

// The creator's area includes the reserved part; one from the heap gets it on top. Empty on
// failure.
std::span<uint8_t> take_stack(const KVAX_OS_TASK_ATTR& attr) {
  if (attr.stack) return {attr.stack, attr.stack_size - kReservedSize};
  const size_t size = attr.stack_size != 0 ? attr.stack_size : kDefaultStackSize;
  if (attr.stack_size > UINT32_MAX - kReservedSize) return {};
  auto* area = static_cast<uint8_t*>(kvax_os_malloc(size + kReservedSize));
  return {area, area ? size : 0};
}

KVAX_OS_TASK* place_record(std::span<uint8_t> stack, const KVAX_OS_TASK_ATTR& attr,
                           Thread* thread) {
  void* place = stack.data() + stack.size();
  size_t room = kReservedSize;
  std::align(alignof(KVAX_OS_TASK), sizeof(KVAX_OS_TASK), place, room);
  auto* task = new (place) KVAX_OS_TASK{.thread = thread,
                                        .names = {thread->config().name, attr.names.user_name},
                                        .heap_stack = attr.stack ? nullptr : stack.data(),
                                        .auto_start = attr.auto_start};
  thread->slot(platform::ThreadSlot::kTask) = reinterpret_cast<uintptr_t>(task);
  return task;
}

}  // namespace

KVAX_OS_TASK_HANDLE kvax::core::task_of(Thread* thread) {
  if (!thread) return nullptr;
  return reinterpret_cast<KVAX_OS_TASK_HANDLE>(thread->slot(platform::ThreadSlot::kTask));
}

KVAX_OS_RESULT_E kvax_os_taskSetAttrItem(KVAX_OS_TASK_ATTR_HANDLE* attr, uint32_t count, ...) {
  va_list arguments;
  va_start(arguments, count);
  const auto result = apply_items(attr, {count, arguments}, OnUnknownItem::kStop);
  va_end(arguments);
  return result;
}

KVAX_OS_RESULT_E kvax_os_taskCreate(KVAX_OS_TASK_HANDLE* task, KVAX_OS_TASK_ATTR_HANDLE* attr,
                                    KVAX_OS_TASK_ENTRY entry, void* argument) {
  if (const auto error = check_init(task, attr)) return error;
  const KVAX_OS_TASK_ATTR wanted = **attr;
  if (!has_valid_stack(wanted)) return KVAX_OS_BAD_SIZE;
  if (!entry) return KVAX_OS_BAD_POINTER;
  const std::span<uint8_t> stack = take_stack(wanted);
  if (stack.empty()) return KVAX_OS_NO_MEMORY;

  const platform::ThreadConfig config{.name = wanted.names.name ? wanted.names.name : "",
                                      .entry = entry,
                                      .argument = argument,
                                      .priority = wanted.priority,
                                      .threshold = wanted.threshold,
                                      .time_slice = wanted.time_slice,
                                      .stack = stack};
  Thread* thread = nullptr;
  if (const auto error = to_result(Thread::create(config, &thread))) {
    if (!wanted.stack) kvax_os_free(stack.data());
    return error;
  }

  // The new task may run at once, and may look for its handle.
  *task = place_record(stack, wanted, thread);
  consume(attr);
  return wanted.auto_start ? to_result(thread->resume()) : KVAX_OS_SUCCESS;
}

KVAX_OS_TASK_HANDLE kvax_os_taskGetId() { return task_of(Thread::current()); }

KVAX_OS_RESULT_E kvax_os_taskSuspend(KVAX_OS_TASK_HANDLE task) {
  if (const auto error = check(task)) return error;
  return to_result(task->thread->suspend());
}

KVAX_OS_RESULT_E kvax_os_taskResume(KVAX_OS_TASK_HANDLE task) {
  if (const auto error = check(task)) return error;
  return to_result(task->thread->resume());
}

KVAX_OS_RESULT_E kvax_os_taskTerminate(KVAX_OS_TASK_HANDLE task) {
  if (const auto error = check(task)) return error;
  task->sleeping = false;
  return to_result(task->thread->terminate());
}

KVAX_OS_RESULT_E kvax_os_taskRestart(KVAX_OS_TASK_HANDLE task) {
  if (const auto error = check(task)) return error;
  if (const auto error = to_result(task->thread->reset())) return error;
  return to_result(task->thread->resume());
}

KVAX_OS_RESULT_E kvax_os_taskDelete(KVAX_OS_TASK_HANDLE task) {
  if (const auto error = check(task)) return error;
  if (const auto error = to_result(Thread::destroy(task->thread))) return error;
  task->clear_tag();
  if (task->heap_stack) kvax_os_free(task->heap_stack);
  return KVAX_OS_SUCCESS;
}

KVAX_OS_RESULT_E kvax_os_taskYield() {
  platform::yield();
  return KVAX_OS_SUCCESS;
}

// A kernel sleep, not a timer: timer callbacks sleep too, and would wait for their own thread.
KVAX_OS_RESULT_E kvax_os_taskSleep(uint32_t ticks) {
  if (ticks == 0) return KVAX_OS_SUCCESS;
  KVAX_OS_TASK* task = kvax_os_taskGetId();
  if (task) task->sleeping = true;
  const platform::Status status = platform::sleep_us(ticks_to_us(ticks));
  if (task) task->sleeping = false;
  return to_result(status);
}

KVAX_OS_RESULT_E kvax_os_taskWakeup(KVAX_OS_TASK_HANDLE task) {
  if (const auto error = check(task)) return error;
  // A sleep that has run out, but not yet returned, is as good as ended by this call.
  const bool was_sleeping = task->sleeping;
  const platform::Status status = task->thread->abort_wait();
  return was_sleeping ? KVAX_OS_SUCCESS : to_result(status);
}

KVAX_OS_RESULT_E kvax_os_taskGetItem(KVAX_OS_TASK_HANDLE task, uint32_t item, uintptr_t* out,
                                     size_t length) {
  if (const auto error = check(task, out)) return error;
  const platform::ThreadConfig& config = task->thread->config();
  switch (item) {
    case KVAX_OS_TASK_STACK:
      return report(out, config.stack.data());
    case KVAX_OS_TASK_STACK_SIZE:
      return report(out, config.stack.size());
    case KVAX_OS_TASK_PRIORITY:
      return report(out, config.priority);
    case KVAX_OS_TASK_THRESHOLD:
      return report(out, config.threshold);
    case KVAX_OS_TASK_TIME_SLICE:
      return report(out, config.time_slice);
    case KVAX_OS_TASK_AUTO_START:
      return task->auto_start ? report(out, true) : KVAX_OS_SUCCESS;
    case KVAX_OS_TASK_STATE:
      return report(out, task->thread->state());
    case KVAX_OS_TASK_RUN_COUNT:
      return report(out, task->thread->run_count());
    default:
      return task->names.get_item(item, out, length);
  }
}

KVAX_OS_RESULT_E kvax_os_taskSetItem(KVAX_OS_TASK_HANDLE task, uint32_t item, uintptr_t value) {
  if (const auto error = check(task)) return error;
  // A number too large for a priority must be refused, not wrap around to an urgent one.
  const auto priority = static_cast<platform::Priority>(std::min<uintptr_t>(value, UINT16_MAX));
  switch (item) {
    case KVAX_OS_TASK_PRIORITY:
      return to_result(task->thread->set_priority(priority));
    case KVAX_OS_TASK_THRESHOLD:
      return to_result(task->thread->set_threshold(priority));
    case KVAX_OS_TASK_TIME_SLICE:
      task->thread->set_time_slice(Value(value).number());
      return KVAX_OS_SUCCESS;
    default:
      return task->names.set_item(item, Value(value));
  }
}

uint32_t kvax_os_interruptControl(uint32_t enable) {
  return platform::enable_interrupts(enable != 0) ? 1 : 0;
}

KVAX_OS_RESULT_E kvax_os_lastErrSet(uint32_t origin, uint32_t code) {
  KVAX_OS_TASK* task = kvax_os_taskGetId();
  if (!task) return KVAX_OS_INVALID;
  task->error_origin = origin;
  task->error_code = code;
  return KVAX_OS_SUCCESS;
}

KVAX_OS_RESULT_E kvax_os_lastErrGet(uint32_t* origin, uint32_t* code) {
  if (!origin || !code) return KVAX_OS_BAD_POINTER;
  const KVAX_OS_TASK* task = kvax_os_taskGetId();
  *origin = task ? task->error_origin : 0;
  *code = task ? task->error_code : 0;
  return task ? KVAX_OS_SUCCESS : KVAX_OS_INVALID;
}
