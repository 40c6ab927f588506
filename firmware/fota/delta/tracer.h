// The engine's log lines, and the working flags that switch them on.
#pragma once

#include "fota/delta/port.h"

namespace fota::delta {

class Tracer {
 public:
  explicit Tracer(Port& device_port) : port(device_port) {}

  bool has_flag(uint32_t bits) const { return flags_ & bits; }

  [[gnu::format(printf, 2, 3)]] void trace(const char* format, ...) const;
  // Traces only when `flag` is among the working flags.
  [[gnu::format(printf, 3, 4)]] void log(uint32_t flag, const char* format, ...) const;
  // Traces and returns `status`.
  [[gnu::format(printf, 3, 4)]] Status fail(Status status, const char* format, ...) const;

  Port& port;

 protected:
  uint32_t flags_ = 0;
};

}  // namespace fota::delta
