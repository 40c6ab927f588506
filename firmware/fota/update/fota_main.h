// The boot update driver: applies an update package phase by phase, one piece of work per boot,
// and on the first start of the new firmware announces it. Every path that does work ends in a
// reboot; a failure that cannot be repeated away halts the module with the state record as it
// was, so that the next reset repeats the phase that failed.
#pragma once

#include <cstdint>

// 0 when there was nothing to do; -1 to -4 when the FOTA interface could not be prepared.
int fota_main_run();
int fota_main_update_pending();
[[noreturn]] void fota_main_reboot();

inline constexpr char kFotaSuccessFile[] = "FOTA_SUCCESS";
inline constexpr char kFotaUpgradedMessage[] = "#OTAEV: Module Upgraded To New Fw";
