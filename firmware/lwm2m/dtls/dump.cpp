// Builds a hex dump in one fixed buffer and prints it with a single debug call, cutting long input
// short.
#define LWM2M_LOG_SOURCE "dtls_debug"

#include "lwm2m/dtls/dump.h"

#include "lwm2m/common/log.h"
#include "util/text.h"

namespace lwm2m::dtls {
namespace {

constexpr size_t kBytesPerLine = 16;
constexpr size_t kLimitOfLines = 987;
constexpr size_t kLimitOfOneLine = 998;
constexpr size_t kTextSize = 1040;  // Room for the notice after either limit.

}  // namespace

void dump(const char* name, util::Bytes bytes, DumpForm form) {
  const bool lines = form == DumpForm::kLines;
  auto text = util::format<kTextSize>(lines ? "%s: (%d bytes):\r\n" : "%s: (%d bytes): ", name,
                                      static_cast<int>(bytes.size()));
  for (size_t index = 0; index < bytes.size(); ++index) {
    // Tested before each byte. On one line, after a short name, the text is at most 997 characters
    // here, 999 with the byte and 1032 with the 33-character notice, which fits kTextSize.
    if (text.size() >= (lines ? kLimitOfLines : kLimitOfOneLine)) {
      text.append("Debug print truncated. Too long. ");
      break;
    }
    text.appendf("%02X", bytes[index]);
    if (lines) text.append((index + 1) % kBytesPerLine == 0 ? "\r\n" : " ");
  }
  LWM2M_DEBUG("%s", text.c_str());
}

}  // namespace lwm2m::dtls
