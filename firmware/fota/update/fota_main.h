// The boot update driver: applies an update package phase by phase, one piece of work per boot,
// and on the first start of the new firmware announces it. Every path that does work ends in a
// reboot. A phase that fails ends the update: the old firmware is put back and announces the
// failure. Only a failure whose repeat is the one way to keep data (the state record cannot be
// written, an agent's backup is in use) waits for the next reset, which repeats the step.
#pragma once

#include <cstdint>

// 0 when there was nothing to do; -1 to -4 when the FOTA interface could not be prepared.
int fota_main_run();
int fota_main_update_pending();
[[noreturn]] void fota_main_reboot();

// The flag files that the driver leaves are named in lwm2m/agent/fota_flags.h, with those that
// their readers leave beside them.
inline constexpr char kFotaUpgradedMessage[] = "#OTAEV: Module Upgraded To New Fw";
inline constexpr char kFotaFailedMessage[] = "#OTAEV: Module Upgrade Failed";
