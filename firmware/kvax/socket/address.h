// Between the API's address records and the platform's endpoints.
#pragma once

#include "kvax/socket.h"
#include "platform/socket.h"

namespace kvax::socket {

namespace net = platform::net;

// Nothing for a record that is null or shorter than its family's.
std::optional<net::Endpoint> read_address(const void* record, int32_t length);
// See "Sockets" in kvax/socket.h.
void write_address(const net::Endpoint& endpoint, void* record, int32_t* length);

// Text conversions and the resolver take every family but IPv4 for IPv6.
inline net::Family ipv4_or_else_ipv6(int32_t family) {
  return family == KVAX_SOCKET_AF_INET ? net::Family::kIpv4 : net::Family::kIpv6;
}

// Sockets and their addresses do the opposite.
inline net::Family ipv6_or_else_ipv4(int32_t family) {
  return family == KVAX_SOCKET_AF_INET6 ? net::Family::kIpv6 : net::Family::kIpv4;
}

// The cid's own address of that family, while it has one.
std::optional<net::IpAddress> own_address(uint8_t cid, net::Family family);

}  // namespace kvax::socket
