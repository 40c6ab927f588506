#include "fota/update/update_trace.h"

#include <array>
#include <cstdarg>
#include <cstdio>

#include "fota/flash/kvax_fota_base.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_fota_api", KVAX_TRACE_MODULE_FOTA);

namespace {

constexpr char kPrefix[] = "[OTA] ";
constexpr size_t kLineSize = 256;

uint16_t verbose = 0;

}  // namespace

int kvax_fota_printfInit(uint16_t /*trace_speed*/, uint16_t verbose_level) {
  verbose = verbose_level;
  return true;
}

int kvax_fota_printf(uint32_t level, uint32_t /*unused*/, const char* format, ...) {
  kvax_fota_base_activity_tick();
  std::array<char, kLineSize> line{};
  const int prefix = std::snprintf(line.data(), line.size(), "%s", kPrefix);
  va_list values;
  va_start(values, format);
  std::vsnprintf(line.data() + prefix, line.size() - static_cast<size_t>(prefix), format, values);
  va_end(values);
  KVAX_TRACE_DEBUG("%s", line.data());
  return level < verbose;
}
