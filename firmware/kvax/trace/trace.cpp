#include "kvax/trace/trace.h"

#include <array>

#include "platform/diag.h"

namespace {

constexpr uint16_t kFirstSubsystemId = 9400;

constinit std::array<bool, KVAX_TRACE_MODULE_COUNT> module_enabled{};

// The most severe level has the highest bit.
constexpr uint32_t mask_of(uint32_t level) { return 1u << (KVAX_TRACE_LEVEL_DEBUG - level); }

KVAX_RESULT_E set_enabled(uint32_t module, bool enabled) {
  if (module < module_enabled.size()) module_enabled[module] = enabled;
  return KVAX_SUCCESS;
}

}  // namespace

KVAX_RESULT_E kvax_trace_print(const char* file, uint32_t line, uint32_t module, uint32_t level,
                               const char* format, ...) {
  va_list values;
  va_start(values, format);
  const KVAX_RESULT_E result = kvax_trace_send(file, line, module, level, format, values);
  va_end(values);
  return result;
}

KVAX_RESULT_E kvax_trace_send(const char* file, uint32_t line, uint32_t module, uint32_t level,
                              const char* format, va_list values) {
  if (module >= module_enabled.size()) return KVAX_BAD_ARGUMENT;
  if (!module_enabled[module]) return KVAX_SUCCESS;
  if (level < KVAX_TRACE_LEVEL_FATAL || level > KVAX_TRACE_LEVEL_DEBUG) return KVAX_BAD_ARGUMENT;
  if (!format) return KVAX_BAD_ARGUMENT;

  platform::diag_send({.line = static_cast<uint16_t>(line),
                       .subsystem_id = static_cast<uint16_t>(kFirstSubsystemId + module),
                       .mask = mask_of(level),
                       .format = format,
                       .file = file ? file : ""},
                      values);
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_trace_enable_all() {
  module_enabled.fill(true);
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_trace_enable(uint32_t module) { return set_enabled(module, true); }

KVAX_RESULT_E kvax_trace_disable(uint32_t module) { return set_enabled(module, false); }
