#include "lwm2m/common/log.h"

#include <cstdarg>

#include "kvax/os/sync.h"
#include "kvax/trace.h"
#include "util/text.h"

namespace lwm2m {
namespace {

constexpr std::string_view kPrefix = "-----";
constexpr size_t kMaxTextLength = 4088;

AgentNameSource agent_name_source = nullptr;

// Too large for the stacks of some of the tasks that print. The line is guarded in place, so that
// every task prints from the first instruction on; name_debug_lock() adds the OS's semaphore of
// the line, which is then taken under the in-place lock and so never waits.
kvax::StaticMutex line_mutex;
constexpr const char* kLineSemaphoreName = "lwm2mDebugSem";
KVAX_OS_SEM_HANDLE line_semaphore = nullptr;
util::FixedText<kPrefix.size() + 1 + kMaxTextLength> line_text;

void compose(std::string_view agent, const char* format, va_list values) {
  agent = agent.substr(0, kPrefix.size());
  line_text.assign(kPrefix.substr(agent.size()));
  line_text.append(agent);
  line_text.append(' ');
  line_text.vappendf(format, values);
  if (line_text.view().ends_with('\n')) line_text.truncate(line_text.size() - 1);
}

}  // namespace

void set_agent_name_source(AgentNameSource source) { agent_name_source = source; }

bool name_debug_lock() {
  constexpr uintptr_t kNoValue = 0;
  constexpr uintptr_t kFree = 1;
  KVAX_OS_RESULT_E attributes = KVAX_OS_SUCCESS;
  KVAX_OS_RESULT_E made = KVAX_OS_SUCCESS;
  {
    const kvax::ScopedLock lock(line_mutex);
    if (line_semaphore) return true;
    KVAX_OS_SEM_ATTR_HANDLE attr = nullptr;
    attributes = kvax_os_sem_setAttrItem(&attr, 4, KVAX_OS_ITEM_CREATE, KVAX_OS_ITEM_NAME,
                                         KVAX_OS_SEM_TYPE, KVAX_OS_SEM_COUNT, kNoValue,
                                         reinterpret_cast<uintptr_t>(kLineSemaphoreName),
                                         uintptr_t{KVAX_OS_SEM_BINARY}, kFree);
    if (attributes == KVAX_OS_SUCCESS) made = kvax_os_sem_init(&line_semaphore, &attr);
    if (attr) kvax_os_sem_setAttrItem(&attr, 1, KVAX_OS_ITEM_DELETE, kNoValue);
  }
  // Traced once the line is free again.
  if (attributes != KVAX_OS_SUCCESS) {
    LWM2M_ERROR("DEBUG - SemInit setAttrItem creation failed. Error %d",
                static_cast<int>(attributes));
    return false;
  }
  if (made != KVAX_OS_SUCCESS) {
    LWM2M_ERROR("DEBUG - SemInit kvax_os_sem_init creation failed. Error %d",
                static_cast<int>(made));
    return false;
  }
  return true;
}

void debug_print(const char* file, int line, LogLevel level, const char* format, ...) {
  std::string_view file_name = file;
  const util::FixedText<47> source(util::take_until(file_name, '.'));
  // Asked before the lock is taken, since the answer may need a lock of its own.
  const std::string_view agent = agent_name_source ? agent_name_source() : "";
  const auto trace_level = static_cast<uint32_t>(level);

  va_list values;
  va_start(values, format);
  const kvax::ScopedLock lock(line_mutex);
  const bool semaphore_taken =
      lock &&
      (!line_semaphore || kvax_os_sem_get(line_semaphore, KVAX_OS_NO_WAIT) == KVAX_OS_SUCCESS);
  if (lock && semaphore_taken) {
    compose(agent, format, values);
    kvax_trace_print(source.c_str(), line, KVAX_TRACE_MODULE_LWM2M, trace_level, "%s",
                     line_text.c_str());
    if (line_semaphore) kvax_os_sem_put(line_semaphore);
  } else {
    kvax_trace_send(source.c_str(), line, KVAX_TRACE_MODULE_LWM2M, trace_level, format, values);
  }
  va_end(values);
}

}  // namespace lwm2m
