#include "fota/factory/boot_mode.h"

#include <algorithm>

#include "platform/boot_cookie.h"

namespace fota {

std::optional<BootMode> boot_mode() {
  static constexpr uint8_t kMagic[] = {0x04, 0x06, 0x24, 0x19};
  const platform::BootCookie cookie = platform::boot_cookie();
  if (!std::equal(kMagic, std::end(kMagic), cookie.begin())) return std::nullopt;
  switch (const BootMode mode{cookie.back()}) {
    case BootMode::kDiagPort:
    case BootMode::kUartAfterBurst:
    case BootMode::kUart:
    case BootMode::kFastUart:
      return mode;
  }
  return std::nullopt;
}

}  // namespace fota
