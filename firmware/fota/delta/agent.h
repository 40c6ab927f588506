// The delta agent of the update driver, and the registration of the agents that build on the
// delta engine.
#pragma once

#include "fota/update/package.h"

// Agent 2: the phase's data is the delta agent's record, then the delta for the header's partition.
int fota_agent_qx(fota::update::ImageHeader& image);

// Gives the update driver agents 2, 6 and 7 and the engine's version; called before it runs.
void fota_register_delta_agents();
