// For the firmware only: giving up the requests of a net handle whose answers did not come, or
// have not come yet.
#pragma once

#include "kvax/net.h"

// Their answers never reach the callback, and the handle can be closed.
void kvax_net_abandon(KVAX_NET_HANDLE handle);

// For a program that has gone: the handle closes now, or with the last answer that it awaits, which
// reaches nobody. Each request's answer is awaited for a bounded time, so that is soon.
KVAX_RESULT_E kvax_net_release(KVAX_NET_HANDLE handle);
