// The debug print of all LWM2M code: a trace line that begins with the name of the calling agent.
#pragma once

#include <string_view>

namespace lwm2m {

enum class LogLevel { kFatal = 1, kError, kWarning, kInfo, kDebug };

// Gives the short name of the calling task's agent, or an empty text for a task without one.
using AgentNameSource = std::string_view (*)();
void set_agent_name_source(AgentNameSource source);

// Makes the OS's semaphore of the shared line, "lwm2mDebugSem", once; false when it cannot be
// made, and the line is then guarded in place only. The agents' start calls it, and the semaphore
// stays until power-off.
bool name_debug_lock();

// One trailing line feed is dropped.
[[gnu::format(printf, 4, 5)]] void debug_print(const char* file, int line, LogLevel level,
                                               const char* format, ...);

}  // namespace lwm2m

// A line carries the name of its file, unless the file defines this ahead of its includes.
#ifndef LWM2M_LOG_SOURCE
#define LWM2M_LOG_SOURCE __FILE_NAME__
#endif

#define LWM2M_LOG(level, ...) \
  ::lwm2m::debug_print(LWM2M_LOG_SOURCE, __LINE__, ::lwm2m::LogLevel::level, __VA_ARGS__)
#define LWM2M_ERROR(...) LWM2M_LOG(kError, __VA_ARGS__)
#define LWM2M_WARNING(...) LWM2M_LOG(kWarning, __VA_ARGS__)
#define LWM2M_INFO(...) LWM2M_LOG(kInfo, __VA_ARGS__)
#define LWM2M_DEBUG(...) LWM2M_LOG(kDebug, __VA_ARGS__)
