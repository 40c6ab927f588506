// How firmware code traces. A source file names itself once, below its includes:
//
//   KVAX_TRACE_SOURCE("kvax_net", KVAX_TRACE_MODULE_NET);
//   ...
//   KVAX_TRACE_ERROR("cannot open cid %d", cid);
#pragma once

#include "kvax/trace.h"

namespace kvax {

struct TraceSource {
  const char* name;
  KVAX_TRACE_MODULE_E module;
};

}  // namespace kvax

#define KVAX_TRACE_SOURCE(name, module) \
  [[maybe_unused]] static constexpr ::kvax::TraceSource kTraceSource { name, module }

// For the odd trace that belongs to another module than the rest of its file.
#define KVAX_TRACE_IN(trace_module, level, ...) \
  static_cast<void>(kvax_trace_print(kTraceSource.name, __LINE__, trace_module, level, __VA_ARGS__))

#define KVAX_TRACE(level, ...) KVAX_TRACE_IN(kTraceSource.module, level, __VA_ARGS__)

#define KVAX_TRACE_FATAL(...) KVAX_TRACE(KVAX_TRACE_LEVEL_FATAL, __VA_ARGS__)
#define KVAX_TRACE_ERROR(...) KVAX_TRACE(KVAX_TRACE_LEVEL_ERROR, __VA_ARGS__)
#define KVAX_TRACE_WARNING(...) KVAX_TRACE(KVAX_TRACE_LEVEL_WARNING, __VA_ARGS__)
#define KVAX_TRACE_LOG(...) KVAX_TRACE(KVAX_TRACE_LEVEL_LOG, __VA_ARGS__)
#define KVAX_TRACE_DEBUG(...) KVAX_TRACE(KVAX_TRACE_LEVEL_DEBUG, __VA_ARGS__)
