#include "fota/q6zip/host_support.h"

#include <cstdarg>
#include <cstdio>

namespace q6zip {

void print(Host& host, const char* format, ...) {
  constexpr size_t kLongestMessage = 192;  // The one that shows two digests.
  char text[kLongestMessage] = {};
  va_list values;
  va_start(values, format);
  std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  host.print(text);
}

}  // namespace q6zip
