// The simulated modem processor. Each of its services has a file of its own.
#pragma once

namespace modem {

// Brings the services up. What the modem remembers across a power cut lies in the module's folder.
void start();

}  // namespace modem
