// An agent's task from its start to its end: its set-up (agent_setup), its objects
// (agent_objects) and its loop (agent_loop), around the client and the hosts that it lives with
// (agent_host).

#include "lwm2m/agent/agent_main.h"

#include "kvax/os/heap.h"
#include "kvax/os/task.h"
#include "lwm2m/agent/agent_host.h"
#include "lwm2m/agent/agent_loop.h"
#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/agent_setup.h"
#include "lwm2m/agent/events.h"
#include "lwm2m/agent/file_hooks.h"
#include "lwm2m/agent/primitives.h"
#include "lwm2m/agent/profile_handles.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/client/client.h"
#include "lwm2m/coap/binding.h"
#include "lwm2m/coap/udp_socket.h"
#include "lwm2m/common/log.h"
#include "lwm2m/objects/firmware_update.h"
#include "lwm2m/objects/modem/connectivity_set.h"
#include "lwm2m/objects/registry.h"
#include "lwm2m/xml/custom_objects.h"

namespace lwm2m::agent {

void lwm2m_agent_main(const char* config_path) {
  Lwm2mClientConfig* config = load_and_activate(config_path);
  if (!config) {
    release_agent_record();
    return;
  }
  const auto id = static_cast<AgentId>(config->agent_id);
  kvax::EventFlags primitive_flags;
  if (!primitive_flags.create("OSEV7")) LWM2M_ERROR("KVAX_OS_EV_ATTR init failed!");
  set_task_primitive_flags(nullptr, &primitive_flags);
  Connection connection(config->apn_class);
  connection.refresh();
  AgentHost host(*config, connection);
  UdpSocket socket;
  CoapBinding binding(host, socket);
  Lwm2mClient* client = Lwm2mClient_Allocate(host, binding);
  host.attach(client);
  set_client(client);
  setDestroyCB(nullptr, [] { set_current_action(nullptr, Action::kClientDestroyed); });
  register_file_hooks();
  if (AgentEvents* events = agent_events()) events->started(id, host.machine());
  RadioWindowHost radio_window;
  SmsManagerCounter sms_received;
  objects::ModemObjects modem_objects(host.settings.profile, config->apn_class, &radio_window,
                                      &sms_received);
  objects::FirmwareUpdate firmware_update;
  // Freed after the client, whose handlers use them.
  objects::InstalledObjects installed;
  Vector<FilePath> unloaded;
  if (client && set_up(*client, *config, unloaded)) {
    init_primitive_queue(id);
    objects::install_objects({*client, *config}, installed);
    define_objects(*client, *config, host.settings.profile, modem_objects, firmware_update,
                   unloaded);
    unloaded = {};
    if (!host.machine().always_on()) wait_for_enable(host, id, primitive_flags);
    set_context_notify(nullptr, true);
    ProfileHandles handles(host.settings.profile, firmware_update);
    run_loop(*client, *config, host, connection, handles);
    release_primitive_queue(id);
  } else {
    LWM2M_ERROR("Failed to register lwm2m for task %p... ",
                static_cast<void*>(kvax_os_taskGetId()));
  }
  if (client) xml::unload_custom_configuration(*client, id);
  if (AgentEvents* events = agent_events()) events->stopped(id);
  set_task_primitive_flags(nullptr, nullptr);
  connection.drop();
  if (Lwm2mAgentRecord* record = agent_record()) {
    // A hook that holds the client's turn finishes before the client goes.
    const kvax::ScopedLock turn(record->client_turn);
    set_client(nullptr);
  }
  Lwm2mClient_Free(client);
  set_current_action(nullptr, Action::kStopping);
}

}  // namespace lwm2m::agent
