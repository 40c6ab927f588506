// Each line is one write, so that a power cut or a crash loses none.

#include "platform/diag.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/kernel.h"
#include "platform/linux/board.h"
#include "platform/linux/file_modes.h"
#include "platform/linux/log.h"

namespace platform {
namespace {

constexpr size_t kLongestText = 4096;

// Line ends inside a text are shown as escapes, those at its end are dropped.
void append_on_one_line(std::string& line, std::string_view text) {
  for (const char character : text.substr(0, text.find_last_not_of("\r\n") + 1)) {
    if (character == '\r' || character == '\n') {
      line += character == '\r' ? "\\r" : "\\n";
    } else {
      line += character;
    }
  }
}

void write_line(const char* origin, const char* format, va_list values) {
  static const int trace_log = open((host::folder() / "trace.log").c_str(),
                                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, host::kFileMode);
  char text[kLongestText];
  const uint64_t now = uptime_ms();
  std::snprintf(text, sizeof text, "%6" PRIu64 ".%03" PRIu64 " %s ", now / 1000, now % 1000,
                origin);
  std::string line = text;
  if (std::vsnprintf(text, sizeof text, format, values) > 0) append_on_one_line(line, text);
  line += '\n';
  // A trace that cannot be written has nowhere to be reported.
  [[maybe_unused]] const ssize_t written = write(trace_log, line.data(), line.size());
}

}  // namespace

void diag_send(const DiagMessage& message, va_list values) {
  char origin[128];
  std::snprintf(origin, sizeof origin, "%u/%02" PRIx32 " %s:%u", message.subsystem_id, message.mask,
                message.file != nullptr ? message.file : "?", message.line);
  write_line(origin, message.format != nullptr ? message.format : "", values);
}

void host::log(const char* format, ...) {
  va_list values;
  va_start(values, format);
  write_line("board", format, values);
  va_end(values);
}

void fatal_error(const char* reason) {
  host::log("fatal error: %s", reason);
  host::end_power_on(host::PowerEvent::kHalt);
}

}  // namespace platform
