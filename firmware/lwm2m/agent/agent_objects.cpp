// The agent's lines carry one name in the trace, whichever of its files they come from.
#define LWM2M_LOG_SOURCE "agent_main.cpp"

#include "lwm2m/agent/agent_objects.h"

#include "lwm2m/common/log.h"
#include "lwm2m/xml/custom_objects.h"

namespace lwm2m::agent {

void define_objects(Lwm2mClient& client, const Lwm2mClientConfig& config, Profile profile,
                    objects::ModemObjects& modem_objects, objects::FirmwareUpdate& firmware_update,
                    const Vector<FilePath>& unloaded) {
  objects::define_modem_objects(client, modem_objects);
  if (objects::FirmwareUpdate::is_offered(profile) && !firmware_update.declare(client, profile)) {
    LWM2M_ERROR("Firmware Update object not declared");
  }
  if (!xml::load_custom_configuration(client, static_cast<AgentId>(config.agent_id), unloaded)) {
    LWM2M_ERROR("Failed to load custom configuration. TaskID %d [%X].", config.agent_id, 0);
  }
}

}  // namespace lwm2m::agent
