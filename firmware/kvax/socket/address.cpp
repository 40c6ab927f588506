#include "kvax/socket/address.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kvax/pdp.h"

static_assert(std::endian::native == std::endian::little);

namespace kvax::socket {
namespace {

int32_t record_size(net::Family family) {
  return family == net::Family::kIpv4 ? sizeof(KVAX_SOCKET_ADDRESS_IN)
                                      : sizeof(KVAX_SOCKET_ADDRESS_IN6);
}

KVAX_SOCKET_ADDRESS record_of(const net::Endpoint& endpoint) {
  const uint16_t port = kvax_socket_htons(endpoint.port);
  KVAX_SOCKET_ADDRESS record;
  if (endpoint.ip.family == net::Family::kIpv4) {
    record.in = {0, KVAX_SOCKET_AF_INET, port};
    std::memcpy(&record.in.address, endpoint.ip.storage.data(), sizeof record.in.address);
  } else {
    record.in6 = {0, KVAX_SOCKET_AF_INET6, port, endpoint.flow_info, {}, endpoint.scope_id};
    std::memcpy(record.in6.address, endpoint.ip.storage.data(), sizeof record.in6.address);
  }
  return record;
}

}  // namespace

// A caller's record may lie anywhere, so it is copied before it is read.
std::optional<net::Endpoint> read_address(const void* record, int32_t length) {
  KVAX_SOCKET_ADDRESS_IN in;
  if (!record || length < record_size(net::Family::kIpv4)) return std::nullopt;
  std::memcpy(&in, record, sizeof in);
  const net::Family family = ipv6_or_else_ipv4(in.family);
  const uint16_t port = kvax_socket_ntohs(in.port);
  if (family == net::Family::kIpv4) return {{net::IpAddress::from(family, &in.address), port}};

  KVAX_SOCKET_ADDRESS_IN6 in6;
  if (length < record_size(family)) return std::nullopt;
  std::memcpy(&in6, record, sizeof in6);
  return {{net::IpAddress::from(family, in6.address), port, in6.flow_info, in6.scope_id}};
}

void write_address(const net::Endpoint& endpoint, void* record, int32_t* length) {
  const int32_t size = record_size(endpoint.ip.family);
  const int32_t room = length && *length != 0 ? std::clamp(*length, 0, size) : size;
  const KVAX_SOCKET_ADDRESS whole = record_of(endpoint);
  if (record) std::memcpy(record, &whole, room);
  if (length) *length = size;
}

std::optional<net::IpAddress> own_address(uint8_t cid, net::Family family) {
  net::IpAddress address{family};
  const uint8_t ip_type = family == net::Family::kIpv4 ? KVAX_PDP_IPV4 : KVAX_PDP_IPV6;
  if (kvax_pdp_get_my_ip(nullptr, cid, ip_type, address.storage.data()) != KVAX_SUCCESS) return {};
  return address;
}

}  // namespace kvax::socket

using namespace kvax::socket;

uint16_t kvax_socket_htons(uint16_t value) { return __builtin_bswap16(value); }
uint16_t kvax_socket_ntohs(uint16_t value) { return __builtin_bswap16(value); }
uint32_t kvax_socket_htonl(uint32_t value) { return __builtin_bswap32(value); }
uint32_t kvax_socket_ntohl(uint32_t value) { return __builtin_bswap32(value); }

const char* kvax_socket_bsd_inet_ntop(int32_t family, const void* address, char* text,
                                      uint32_t size) {
  if (!address || !text) return nullptr;
  return net::IpAddress::from(ipv4_or_else_ipv6(family), address).format({text, size}) ? text
                                                                                       : nullptr;
}

int32_t kvax_socket_bsd_inet_addr(int32_t family, const char* text, void* address) {
  if (!text || !address) return -1;
  const auto parsed = net::IpAddress::parse(ipv4_or_else_ipv6(family), text);
  if (parsed) std::memcpy(address, parsed->bytes().data(), parsed->bytes().size());
  return parsed.has_value();
}
