// Endpoints as the host's socket calls take and give them.
#pragma once

#include <sys/socket.h>

#include <string>

#include "platform/linux/unique_fd.h"
#include "platform/socket.h"

namespace platform::host {

struct HostAddress {
  HostAddress() = default;
  explicit HostAddress(const net::Endpoint& endpoint);

  net::Endpoint endpoint() const;
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }

  sockaddr_storage storage = {};
  socklen_t size = sizeof storage;
};

std::string to_text(const net::IpAddress& address);
net::IpAddress localhost(net::Family family);

// Never blocks. Empty on failure; here and below errno tells why.
UniqueFd open_host_socket(net::Family family, int type, int protocol = 0);
bool bind_host_socket(int fd, const net::Endpoint& local);
bool connect_host_socket(int fd, const net::Endpoint& peer);
void switch_on(int fd, int level, int option);

}  // namespace platform::host
