#include "lwm2m/agent/locks.h"

namespace lwm2m::agent {

kvax::StaticMutex myMtxAgentObjInit;

}  // namespace lwm2m::agent
