// For the firmware only: giving up the requests of a net handle whose answers did not come.
#pragma once

#include "kvax/net.h"

// Their answers never reach the callback, and the handle can be closed.
void kvax_net_abandon(KVAX_NET_HANDLE handle);
