// What the firmware may take from the module's calendar.
#pragma once

namespace kvax {

// Whether the calendar has been set since the module was made. One that has not reads a time long
// past, and can judge no date: a certificate's validity is then left unchecked, not refused.
bool calendar_is_set();

}  // namespace kvax
