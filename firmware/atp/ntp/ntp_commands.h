// #NTP and #NTPCFG, with the capture of the contexts' parameters that #NTP brings up.
#pragma once

#include <cstdint>

// Once, at boot. 0 when the commands could not be registered.
int32_t ntp_at_init();
