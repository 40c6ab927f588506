// The time service: calendar time, which can be set and keeps running while the module is off.
#pragma once

#include <cstdint>

namespace platform {

// The service counts from 6 January 1980, this many seconds after the start of 1970.
inline constexpr uint32_t kGpsEpoch = 315964800;

uint64_t gps_time_ms();
void set_gps_time_ms(uint64_t time);

struct CalendarTime {
  uint16_t year;
  uint8_t month;  // From 1.
  uint8_t day;    // From 1.
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};

// Whether such a moment exists, in or after the epoch's year.
bool is_valid(const CalendarTime& time);
uint64_t to_gps_seconds(const CalendarTime& time);
CalendarTime from_gps_seconds(uint64_t seconds);

}  // namespace platform
