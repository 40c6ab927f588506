// The service mode that an earlier boot stage has asked for, by a cookie in shared memory.
#pragma once

#include <cstdint>
#include <optional>

namespace fota {

// Where the maintenance protocol is to run.
enum class BootMode : uint8_t {
  kDiagPort = 0x10,
  kUartAfterBurst = 0x20,
  kUart = 0x21,
  kFastUart = 0x31,
};

// Nothing for a normal start.
std::optional<BootMode> boot_mode();

}  // namespace fota
