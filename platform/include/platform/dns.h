// The DNS client. Each network interface has its own list of servers.
#pragma once

#include "platform/socket.h"

namespace platform::dns {

inline constexpr size_t kServerSlots = 4;
using Servers = std::array<std::optional<net::IpAddress>, kServerSlots>;

// Nothing is resolved before the client is started.
void start();
bool is_started();

// Takes the first free slot; a server that is listed keeps its own. False when there is none, or
// no such interface.
bool add_server(std::string_view interface, const net::IpAddress& server);
void delete_server(std::string_view interface, size_t slot);
Servers servers(std::string_view interface);

// Asks the servers in turn and waits for the first address of that family.
std::optional<net::IpAddress> resolve(std::string_view interface, const char* name,
                                      net::Family family);

}  // namespace platform::dns
