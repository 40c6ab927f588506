// The bytes that an earlier boot stage leaves in the chipset's shared internal memory.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

using BootCookie = std::array<uint8_t, 5>;

BootCookie boot_cookie();

}  // namespace platform
