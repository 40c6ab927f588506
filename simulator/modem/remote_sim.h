// The modem's remote-SIM service. It keeps what it was sent, for tests to read.
//
// Control commands, which hold until the power goes:
//   rsim apdu HEX                                       sends a command APDU; gives its id
//   rsim connect|disconnect|powerup|powerdown|reset     sends that indication
//   rsim sent                                           what came since the last look, oldest
//   first:
//                                                       "event E SLOT [ATR]" and "apdu ID STATUS
//                                                       HEX"
#pragma once

#include "platform/qmi/remote_sim.h"
#include "simulator/modem/service.h"

namespace modem {

// Starts at the first call.
Service& remote_sim_service();

}  // namespace modem
