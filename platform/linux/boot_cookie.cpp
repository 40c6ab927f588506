// Control command: `cookie HEX` writes the five bytes. Use it through `at-boot`.
#include "platform/boot_cookie.h"

#include <algorithm>

#include "platform/linux/control.h"

namespace platform {
namespace {

BootCookie cookie{};

std::optional<host::Reply> write_cookie(host::Arguments& arguments) {
  const auto bytes = arguments.hex();
  if (!bytes || bytes->size() != cookie.size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), cookie.begin());
  return host::Reply{};
}

const host::ControlCommand kCookie("cookie", "HEX", write_cookie);

}  // namespace

BootCookie boot_cookie() { return cookie; }

}  // namespace platform
