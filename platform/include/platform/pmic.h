// The power-management chip: its registers, and its real-time clock with one alarm.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::pmic {

inline constexpr uint16_t kPowerOnTriggerEnable = 0x880;

// Changes the bits under `mask`. False for a chip or a register that does not exist.
bool write_masked(unsigned chip, uint16_t address, uint8_t mask, uint8_t value);

// The clock counts seconds from the module's first power-on and cannot be set. It keeps running,
// and keeps its alarm, while the module is off. Every access goes over a bus and can fail.
std::optional<uint32_t> rtc_seconds();
// Nothing too when no alarm is set.
std::optional<uint32_t> alarm_seconds();
bool set_alarm(uint32_t seconds);
bool reset_alarm();

}  // namespace platform::pmic
