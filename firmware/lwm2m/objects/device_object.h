// Object 3, Device: the module's identity, memory, clock and reboot, with the carrier's resource
// 30000 on the VZW profile. Every read asks the module anew.
#pragma once

#include "lwm2m/objects/registry.h"

namespace lwm2m::objects {

inline constexpr int32_t kRebootDelayMs = 4000;

Install install_device_object(const ObjectSetup& setup, InstalledObjects& installed);

// The texts of resource 14: "+05:30", or "UTC+05:30" on the VZW profile. Quarters of an hour.
util::FixedText<15> utc_offset_text(int16_t quarters, bool with_prefix);
// Nothing for a text that does not parse or gives an offset other than whole quarters of an hour
// within a day either way.
std::optional<int16_t> parse_utc_offset(std::string_view text, bool with_prefix);

}  // namespace lwm2m::objects
