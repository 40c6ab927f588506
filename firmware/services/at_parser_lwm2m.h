// Commands 4 and 5 of the AT-parser service ask the LWM2M agent, through the LWM2M handle of the
// boot task. That handle and its family lie above the services, so whoever opens the handle
// registers the two calls here; until then both commands fail as the modem expects.
#pragma once

#include <cstdint>

namespace services {

// A resource as the LWM2M family names it: the depth of the path, then four ids.
struct Lwm2mUri {
  uint16_t level;
  uint16_t object;
  uint16_t instance;
  uint16_t resource;
  uint16_t resource_instance;
};

inline constexpr uint16_t kLwm2mResourceInstanceLevel = 4;

struct AtParserLwm2mCalls {
  // Queues a query of the agent's state, whose answer goes to the handle's callback. 1 when
  // queued.
  int32_t (*get_stat)() = nullptr;
  // Has the agent set a resource's value locally. The agent's result, 1 for success.
  int32_t (*set)(const Lwm2mUri& uri, const void* value, uint32_t size) = nullptr;
};

// Replaces what was registered; empty calls make both commands fail again.
void qmi_at_parser_set_lwm2m_calls(const AtParserLwm2mCalls& calls);

}  // namespace services
