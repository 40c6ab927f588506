// #NIPDCFG, #NIPDCONN, #NIPDSEND and #NIPDRECV: a host's use of a non-IP data context. Received
// packets wait in a list and are announced with "#NIPDSRING: <length>".
#pragma once

// Once, at boot.
void app_init_NIPD();
