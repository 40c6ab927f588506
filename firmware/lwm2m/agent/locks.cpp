#include "lwm2m/agent/locks.h"

namespace lwm2m::agent {

// They live in place, so they exist before the start task and every task that calls in.
kvax::StaticMutex myMtxDtls;
kvax::StaticMutex myMtxAgentObjInit;
kvax::StaticMutex myMtxCoapInit;
kvax::StaticMutex myMtxAppConfig;
kvax::StaticMutex myMtxConnStat;

}  // namespace lwm2m::agent
