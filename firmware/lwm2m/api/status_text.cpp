/*
 * Builds an agent's status lines and broadcasts them to the host through the parser. Both senders
 * name the agent after the calling task, not after an argument, so they must run on an agent's own
 * task. The server line also looks up the server's URI in the client's Security object before it
 * is formatted. Each returns 0 once the broadcast has succeeded and -1 otherwise.
 */
#include "lwm2m/api/status_text.h"

#include <array>

#include "atp/parser/parser.h"
#include "kvax/os/string.h"
#include "kvax/os/task.h"
#include "lwm2m/agent/agent_settings.h"
#include "lwm2m/agent/config.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/client/client.h"
#include "lwm2m/common/log.h"

namespace lwm2m::api {
namespace {

constexpr int32_t kSecurityObject = 0;
constexpr int32_t kSecurityUri = 0;
constexpr int32_t kSecurityShortServerId = 10;
// With a ninth Security instance the id lookup yields nothing at all, so every server's URI then
// comes out empty.
constexpr size_t kInstancesMax = 8;
constexpr size_t kUriMax = 255;

// The URI of the Security instance that serves the short server id; empty when none does.
kvax::String server_uri(Lwm2mClient& client, uint16_t short_server_id) {
  kvax::String uri;
  std::array<int32_t, kInstancesMax> ids{};
  const auto instances = Lwm2mClient_GetObjectInstanceIds(client, kSecurityObject, ids);
  for (const int32_t instance : instances.value_or(std::span<int32_t>{})) {
    const auto id =
        Lwm2mClient_ReadValue(client, {kSecurityObject, instance, kSecurityShortServerId});
    // An instance whose id cannot be read is passed over, and the search goes on.
    if (!id || id->view().integer() != short_server_id) continue;
    if (const auto value =
            Lwm2mClient_ReadValue(client, {kSecurityObject, instance, kSecurityUri})) {
      // A failed append clears the string, so a line carries a whole URI (cut at 255 characters)
      // or none.
      if (!uri.append(value->text().substr(0, kUriMax))) uri = {};
    }
    // The first match ends the search even if its URI could not be read; the line then goes out
    // with "" at its end.
    break;
  }
  return uri;
}

// Only the maker's agent speaks to the host on its own.
int broadcast(const kvax::String& text, bool forced) {
  // Forcing gets past a switched-off output but not past the profile: under any other profile even
  // a forced line ends here with -1 and no log entry.
  if ((!forced && !agent::urc_output()) || agent::operator_profile() != Profile::kVarlo) return -1;
  KVAX_ATP_HANDLE parser = nullptr;
  KVAX_RESULT_E result = kvax_atp_get_atp_handle(&parser);
  if (result == KVAX_SUCCESS) {
    result = kvax_atp_unsolicited_broadcast(parser, text.c_str(), KVAX_ATP_UNSOLICITED_KEEP);
  }
  if (result != KVAX_SUCCESS) {
    LWM2M_ERROR("URC generation fail with error: (%d)", static_cast<int>(result));
    return -1;
  }
  return 0;
}

// The short name of the calling task's agent; empty for a caller without one.
std::string_view caller_name() {
  const AgentId id = agent::task_name_id();
  return id < AgentId::kCommon ? agent::agent_name(id) : std::string_view();
}

}  // namespace

int send_server_status(Lwm2mClient& client, std::string_view state, uint16_t short_server_id,
                       bool forced) {
  if (!kvax_os_taskGetId()) return -1;
  const std::string_view name = caller_name();
  // The client must belong to an agent and the task must have a name; neither check replaces the
  // other.
  if (agent::agent_of_client(&client) == AgentId::kCommon || name.empty()) {
    LWM2M_ERROR("invalid params");
    return -1;
  }
  const kvax::String uri = server_uri(client, short_server_id);
  kvax::String text;
  // The views need not end in a null character, hence the explicit lengths.
  if (!text.appendf("LWM2M-%.*s:\"%.*s\",SSID=%d,\"%s\"", static_cast<int>(name.size()),
                    name.data(), static_cast<int>(state.size()), state.data(), short_server_id,
                    uri.c_str())) {
    LWM2M_ERROR("Not enough heap space");
    return -1;
  }
  return broadcast(text, forced);
}

int send_agent_status(std::string_view status, bool forced) {
  if (!kvax_os_taskGetId()) {
    LWM2M_ERROR("impossible to get task handler for URC sending purposes");
    return -1;
  }
  const std::string_view name = caller_name();
  if (name.empty()) {
    LWM2M_ERROR("task preamble not valid");
    return -1;
  }
  kvax::String text;
  if (!text.appendf("LWM2M-%.*s:\"%.*s\"", static_cast<int>(name.size()), name.data(),
                    static_cast<int>(status.size()), status.data())) {
    LWM2M_ERROR("Not enough heap space");
    return -1;
  }
  return broadcast(text, forced);
}

}  // namespace lwm2m::api
