// The agents' own unsolicited lines, "LWM2M-" and the agent's short name, which tell a host how
// registration goes. They go out only from the maker's agent, and only while the URC output is on
// (agent/task_table.h), except for those that are forced.
#pragma once

#include <cstdint>
#include <string_view>

namespace lwm2m {
class Lwm2mClient;
}

namespace lwm2m::api {

// `LWM2M-VLQ:"REGISTERED",SSID=101,"coap://..."`. -1 when nothing went out.
int send_server_status(Lwm2mClient& client, std::string_view state, uint16_t short_server_id,
                       bool forced = false);
// `LWM2M-VLQ:"CLIENT_DISABLED"`.
int send_agent_status(std::string_view text, bool forced = false);

}  // namespace lwm2m::api
