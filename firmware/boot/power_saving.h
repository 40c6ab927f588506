// The firmware's part in the platform's power saving: what may switch the module on again.
#pragma once

// At start-up: the module wakes on USB, and on cable power where the board has that.
void psm_core_init();

// Just before the deep sleep. The supply that stays present must not wake the module at once.
void psm_core_shutdown_device();
