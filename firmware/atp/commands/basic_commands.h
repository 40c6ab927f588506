// The commands for a port's echo and flow control, and for the module's identity. Each of these
// starts a module, once the parser exists.
#pragma once

void app_init_atbase();  // E
void app_init_atamp();   // &K
void app_init_atplus();  // +IFC
void app_init_atm2m();   // #TID
