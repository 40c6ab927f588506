/*
 * Gathers formatted lines in one fixed buffer, finding its end with strlen, until a read copies
 * them out and clears it.
 */
#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace trezlet {
namespace {

constexpr size_t kLineSize = 256;

// Zero beyond its text, and therefore always terminated.
char tz_log_buf[kLogSize];

}  // namespace

void kvax_qsee_log(LogLevel, const char* format, ...) {
  const size_t used = std::strlen(tz_log_buf);
  const size_t room = kLogSize - 1 - used;
  if (room == 0) return;
  const auto line = HeapBytes::zeroed(kLineSize);
  if (!line) return;

  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line.text(), kLineSize, format, arguments);
  va_end(arguments);

  const size_t length = std::strlen(line.text());
  std::memcpy(tz_log_buf + used, line.text(), std::min(length, room - 1));
  // A line too long for the space left is cut and gets no newline.
  if (length < room) tz_log_buf[used + length] = '\n';
}

uint32_t kvax_get_log(MutableBytes out) {
  if (out.empty()) return 0;
  const size_t length = std::min(std::strlen(tz_log_buf), out.size() - 1);
  std::memcpy(out.data(), tz_log_buf, length);
  out[length] = 0;
  // Clears all of it, even text that did not fit: a 10-byte out takes 9 characters.
  std::memset(tz_log_buf, 0, sizeof tz_log_buf);
  return static_cast<uint32_t>(length);
}

}  // namespace trezlet
