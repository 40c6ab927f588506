#include "lwm2m/agent/locks.h"

namespace lwm2m::agent {

kvax::StaticMutex myMtxAgentObjInit;
kvax::StaticMutex myMtxAppConfig;

}  // namespace lwm2m::agent
