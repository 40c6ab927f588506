// The diagnostic message service, which formats traces and sends them to the host's tools.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace platform {

struct DiagMessage {
  uint16_t line;
  uint16_t subsystem_id;
  uint32_t mask;
  const char* format;
  const char* file;
};

// Callable from any thread; it never waits.
void diag_send(const DiagMessage& message, va_list values);

// Records why the firmware cannot go on, and stops the processor until the next power-on.
[[noreturn]] void fatal_error(const char* reason);

}  // namespace platform
