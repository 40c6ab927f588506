// The locks that agents share with the tasks that call into them. Their owner may take them again,
// so a helper that locks may be called with the lock held.
#pragma once

#include "kvax/os/sync.h"

namespace lwm2m::agent {

// The DTLS sessions of all clients.
extern kvax::StaticMutex myMtxDtls;
// Configuration files while they are read, the store of push SMS, the radio-off window, the
// application-data store and the RTC handle.
extern kvax::StaticMutex myMtxAgentObjInit;
// The creation of the CoAP engines.
extern kvax::StaticMutex myMtxCoapInit;
// The task table and the agent records, so that two tasks never claim the same agent identifier.
extern kvax::StaticMutex myMtxAppConfig;
// The connectivity statistics.
extern kvax::StaticMutex myMtxConnStat;

}  // namespace lwm2m::agent
