// The locks that agents share with the tasks that call into them.
#pragma once

#include "kvax/os/sync.h"

namespace lwm2m::agent {

// Configuration files while they are read, and the store of push SMS.
extern kvax::StaticMutex myMtxAgentObjInit;

}  // namespace lwm2m::agent
