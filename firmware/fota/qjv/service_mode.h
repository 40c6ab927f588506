// The ways into the maintenance protocol. A cookie from an earlier boot stage asks for a service
// mode: the protocol then runs on the diagnostic port or on /dev/tty0, its log goes to /dev/tty1,
// and the boot goes no further. On the diagnostic port a burst of single 0x55 bytes enters it too.
#pragma once

namespace fota::qjv {

// Attaches the protocol to the diag service. Returns at once without a valid cookie, never with
// one.
void uart_service_mode();

}  // namespace fota::qjv
