// The bridge ports, which join the modem's serial channels to physical devices, and their settings.
#pragma once

#include <cstdint>

namespace platform::bridge {

inline constexpr unsigned kPortCount = 5;

enum class Device : uint32_t { kNone = 0, kUart1 = 257, kUart2 = 258 };

enum class Ioctl : uint32_t {
  kSetFlowControl = 14,  // kFlowOff or kFlowHardware, for both directions.
  kSetRate = 21,         // A rate code.
  kKeepPowered = 45,     // No value.
  kSetIdleDelay = 59,    // Milliseconds before an idle device is suspended.
  kGetRate = 79,         // Stores the rate code.
};

inline constexpr uint32_t kFlowOff = 1;
inline constexpr uint32_t kFlowHardware = 8;

// The code of a bit rate; 0 for a rate that the devices do not have.
uint32_t rate_code(uint32_t bits_per_second);

Device device_of(unsigned port);

// False for a port without a device.
bool ioctl(unsigned port, Ioctl request, uint32_t& value);

}  // namespace platform::bridge
