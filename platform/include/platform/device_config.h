// The board's device configuration: named properties of each device.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

using DeviceId = uint32_t;
inline constexpr DeviceId kFirstUartDevice = 0x2001002;
inline constexpr DeviceId kSecondUartDevice = 0x2001003;
inline constexpr DeviceId kPowerSavingDevice = 0x2002000;

// Null when the device has no such property.
const char* text_property(DeviceId device, std::string_view name);
std::optional<uint32_t> number_property(DeviceId device, std::string_view name);

}  // namespace platform
