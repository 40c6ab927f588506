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

// Too large for the stacks of some of the tasks that print.
kvax::StaticMutex line_mutex;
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

void debug_print(const char* file, int line, LogLevel level, const char* format, ...) {
  std::string_view file_name = file;
  const util::FixedText<47> source(util::take_until(file_name, '.'));
  // Asked before the lock is taken, since the answer may need a lock of its own.
  const std::string_view agent = agent_name_source ? agent_name_source() : "";
  const auto trace_level = static_cast<uint32_t>(level);

  va_list values;
  va_start(values, format);
  if (const kvax::ScopedLock lock(line_mutex); lock) {
    compose(agent, format, values);
    kvax_trace_print(source.c_str(), line, KVAX_TRACE_MODULE_LWM2M, trace_level, "%s",
                     line_text.c_str());
  } else {
    kvax_trace_send(source.c_str(), line, KVAX_TRACE_MODULE_LWM2M, trace_level, format, values);
  }
  va_end(values);
}

}  // namespace lwm2m
