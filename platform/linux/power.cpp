// Control commands: `votes` lists the clients as NAME=VALUE; `deep-sleep` enters power-saving mode.
#include "platform/power.h"

#include <list>
#include <string>

#include "platform/linux/control.h"
#include "platform/system.h"

namespace platform::power {

struct Client {
  std::string name;
  uint32_t request = 0;
};

namespace {

std::list<Client> clients;
void (*deep_sleep_handler)() = nullptr;

std::optional<host::Reply> list_votes(host::Arguments&) {
  host::Reply reply;
  for (const Client& client : clients) {
    if (!reply.text.empty()) reply.text += ' ';
    reply.text += client.name + '=' + std::to_string(client.request);
  }
  return reply;
}

std::optional<host::Reply> enter_deep_sleep(host::Arguments&) {
  if (deep_sleep_handler) deep_sleep_handler();
  request_power_off();
  return host::Reply{};
}

const host::ControlCommand kCommands[] = {
    {"votes", "", list_votes},
    {"deep-sleep", "", enter_deep_sleep},
};

}  // namespace

Client* create_client(const char* resource, const char* name, uint32_t type) {
  if (std::string_view(resource) != kCpuLatency || type != kRequiredClient) return nullptr;
  return &clients.emplace_back(Client{name});
}

void issue_required_request(Client* client, uint32_t value) { client->request = value; }

void set_deep_sleep_handler(void (*handler)()) { deep_sleep_handler = handler; }

}  // namespace platform::power
