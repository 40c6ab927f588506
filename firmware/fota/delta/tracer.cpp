#include "fota/delta/tracer.h"

namespace fota::delta {

void Tracer::trace(const char* format, ...) const {
  va_list values;
  va_start(values, format);
  port.qx_port_trace(format, values);
  va_end(values);
}

void Tracer::log(uint32_t flag, const char* format, ...) const {
  if (!has_flag(flag)) return;
  va_list values;
  va_start(values, format);
  port.qx_port_trace(format, values);
  va_end(values);
}

Status Tracer::fail(Status status, const char* format, ...) const {
  va_list values;
  va_start(values, format);
  port.qx_port_trace(format, values);
  va_end(values);
  return status;
}

}  // namespace fota::delta
