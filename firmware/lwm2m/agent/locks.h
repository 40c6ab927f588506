// The locks that agents share with the tasks that call into them.
#pragma once

#include "kvax/os/sync.h"

namespace lwm2m::agent {

// Configuration files while they are read, and the store of push SMS.
extern kvax::StaticMutex myMtxAgentObjInit;
// Agent activation, so that two tasks never claim the same agent identifier.
extern kvax::StaticMutex myMtxAppConfig;

}  // namespace lwm2m::agent
