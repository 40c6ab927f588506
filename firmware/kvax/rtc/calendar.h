// What the firmware may take from the module's calendar.
#pragma once

#include <cstdint>

namespace kvax {

// Whether the calendar has been set since the module was made. One that has not reads a time long
// past, and can judge no date: a certificate's validity is then left unchecked, not refused.
bool calendar_is_set();

// How many seconds the calendar runs ahead of UTC: it keeps the local time of the zone that it was
// set with. 0 when the zone cannot be read. For a task that may wait on the modem.
int32_t calendar_zone_seconds();

}  // namespace kvax
