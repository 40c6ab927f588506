// The boot task's own LWM2M handle: it turns the agents' rings and session ends into notices to
// the modem's parser, and their information events into unsolicited results on every port.
#pragma once

#include <cstdint>

#include "kvax/lwm2m.h"

namespace boot {

// Opens the handle. False when the API has no room for it.
bool start_lwm2m_events();

// Enables the maker's agent with the usual settings, as the host's AT#LWM2MENA=1 does. False when
// the request was not queued.
bool enable_maker_agent();

// The handle's event callback. Records and the data they point to stay the agent's.
void lwm2mCbk(void* handle, uint32_t event, uint32_t size, void* record, void* context);

}  // namespace boot
