// The network interfaces: the modem raises one for each IP call, and the stack sends through them.
#pragma once

#include <string>

#include "platform/linux/unique_fd.h"
#include "platform/socket.h"

namespace platform::host {

// 127.A.B.CID. No two modules that run at the same time share A.B, so all can use the same ports.
// A module gets the same one again after a restart.
net::IpAddress default_address(uint8_t cid);

struct Interface {
  const std::optional<net::IpAddress>& address(net::Family family) const {
    return family == net::Family::kIpv4 ? ipv4 : ipv6;
  }

  uint8_t cid;
  std::string name;
  std::optional<net::IpAddress> ipv4;
  std::optional<net::IpAddress> ipv6;
  // Where raw packets go, one to a UDP datagram. Without it they go to the host's own stack.
  std::optional<net::Endpoint> tunnel_peer;
};

void raise_interface(const Interface& interface);
// Aborts the connections that ran over it.
void lower_interface(uint8_t cid);

// Null when there is none. The result is valid until the caller waits.
const Interface* interface_named(std::string_view name);
// The any-address finds the lowest cid that has its family.
const Interface* interface_with(const net::IpAddress& address);

// A UDP socket of the host, connected to `peer` from the same port of the cid's default address.
UniqueFd open_tunnel(uint8_t cid, const net::Endpoint& peer);

// Bytes of payload since the power came on.
struct Traffic {
  uint32_t sent = 0;
  uint32_t received = 0;
};

Traffic& traffic(uint8_t cid);

}  // namespace platform::host
