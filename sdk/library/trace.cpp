#include "kvax/trace.h"

#include "library/call.h"
#include "records/trace.h"
#include "util/text.h"

using namespace kvax::rm;
using namespace kvax::rm::trace;

namespace {

constexpr size_t kTextMax = 255;

// A number that is out of range must stay so.
uint8_t to_byte(uint32_t number) {
  return static_cast<uint8_t>(std::min<uint32_t>(number, UINT8_MAX));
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
  if (!format) return KVAX_BAD_ARGUMENT;
  util::FixedText<kTextMax> text;
  text.vappendf(format, values);
  return call(kPrint, {.module = to_byte(module),
                       .level = to_byte(level),
                       .file = file,
                       .line = line,
                       .text = text.c_str()});
}

KVAX_RESULT_E kvax_trace_enable_all() { return call(kEnableAll, {}); }

KVAX_RESULT_E kvax_trace_enable(uint32_t module) {
  return call(kEnable, {.module = to_byte(module)});
}

KVAX_RESULT_E kvax_trace_disable(uint32_t module) {
  return call(kDisable, {.module = to_byte(module)});
}
