// The modem's AT commands for the network and its contexts: +CSQ, +CREG?, +CGDCONT, #SGACT, and the
// typed command #GDATAVOL.
#pragma once

namespace modem::at {

void add_network_commands();

}  // namespace modem::at
