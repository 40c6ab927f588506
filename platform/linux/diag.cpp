// Each line is one write, so that a power cut or a crash loses none.

#include "platform/diag.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/kernel.h"
#include "platform/linux/board.h"
#include "platform/linux/file_modes.h"
#include "platform/linux/log.h"

namespace platform {
namespace {

constexpr size_t kLongestText = 4096;

size_t trace_limit = host::kDefaultTraceLimit;

// The supervisor and the power-on both write the log, and either may start a new file: each looks
// whether its file is still the one named trace.log after so many bytes, or so much time.
class TraceLog {
 public:
  void append(std::string_view line) {
    const std::scoped_lock lock(mutex_);
    if (fd_ < 0 || check_due()) follow_or_rotate();
    const ssize_t written = write(fd_, line.data(), line.size());
    // A trace that cannot be written has nowhere to be reported.
    if (written > 0) written_ += static_cast<size_t>(written);
  }

 private:
  static constexpr size_t kCheckEveryBytes = 16 << 10;
  static constexpr std::chrono::milliseconds kCheckEvery{100};

  static std::filesystem::path path() { return host::folder() / "trace.log"; }

  bool check_due() const {
    return written_ >= kCheckEveryBytes ||
           std::chrono::steady_clock::now() - checked_ >= kCheckEvery;
  }

  // The size of our file while it is the one named trace.log.
  std::optional<off_t> current_size() const {
    struct stat mine {};
    struct stat named {};
    if (fd_ < 0 || fstat(fd_, &mine) != 0 || stat(path().c_str(), &named) != 0 ||
        mine.st_ino != named.st_ino || mine.st_dev != named.st_dev) {
      return std::nullopt;
    }
    return mine.st_size;
  }

  void follow_or_rotate() {
    written_ = 0;
    checked_ = std::chrono::steady_clock::now();
    const auto size = current_size();
    if (size && static_cast<size_t>(*size) < trace_limit / 2) return;
    if (size) rotate();
    if (fd_ >= 0) close(fd_);
    fd_ = open(path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, host::kFileMode);
  }

  // Under a lock on the file, so that of two writers that find it full only one renames it.
  void rotate() const {
    if (flock(fd_, LOCK_EX) != 0) return;
    if (current_size()) {
      std::error_code ignored;
      std::filesystem::rename(path(), host::folder() / "trace.log.1", ignored);
    }
    flock(fd_, LOCK_UN);
  }

  std::mutex mutex_;
  int fd_ = -1;
  size_t written_ = 0;
  std::chrono::steady_clock::time_point checked_;
};

TraceLog trace_log;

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
  char text[kLongestText];
  const uint64_t now = uptime_ms();
  std::snprintf(text, sizeof text, "%6" PRIu64 ".%03" PRIu64 " %s ", now / 1000, now % 1000,
                origin);
  std::string line = text;
  if (std::vsnprintf(text, sizeof text, format, values) > 0) append_on_one_line(line, text);
  line += '\n';
  trace_log.append(line);
}

}  // namespace

void diag_send(const DiagMessage& message, va_list values) {
  char origin[128];
  std::snprintf(origin, sizeof origin, "%u/%02" PRIx32 " %s:%u", message.subsystem_id, message.mask,
                message.file != nullptr ? message.file : "?", message.line);
  write_line(origin, message.format != nullptr ? message.format : "", values);
}

void host::set_trace_limit(size_t bytes) { trace_limit = bytes; }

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
