// The #LWM2M commands: a host switches the maker's LWM2M agent on and off, acknowledges its
// sessions, reads its state, sets and gets resource values, watches objects and creates instances.
#pragma once

// Starts the module and opens its handle on the LWM2M API. Later handlers answer +CME ERROR 3
// when that failed.
void app_init_atlwm2m();
