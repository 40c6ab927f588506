// The protocol's place in the platform's diag service: the 0x55 entry on the diagnostic port and
// the routing of the host's bytes and of the modem's and the local dispatcher's replies.
#pragma once

#include <cstdint>

namespace fota::qjv {

// `boot_mode` is the cookie's mode byte, or 0.
void attach_to_diag(uint8_t boot_mode);

}  // namespace fota::qjv
