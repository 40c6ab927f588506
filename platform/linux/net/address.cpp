#include <arpa/inet.h>

#include <cstring>

#include "platform/linux/net/host_address.h"

namespace platform {
namespace {

int host_family(net::Family family) { return family == net::Family::kIpv4 ? AF_INET : AF_INET6; }

}  // namespace

namespace net {

IpAddress IpAddress::from(Family family, const void* bytes) {
  IpAddress address{family};
  std::memcpy(address.storage.data(), bytes, address.bytes().size());
  return address;
}

std::optional<IpAddress> IpAddress::parse(Family family, std::string_view text) {
  IpAddress address{family};
  if (inet_pton(host_family(family), std::string(text).c_str(), address.storage.data()) != 1) {
    return std::nullopt;
  }
  return address;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  const auto ipv4 = parse(Family::kIpv4, text);
  return ipv4 ? ipv4 : parse(Family::kIpv6, text);
}

bool IpAddress::format(std::span<char> text) const {
  const auto size = static_cast<socklen_t>(text.size());
  return inet_ntop(host_family(family), storage.data(), text.data(), size) != nullptr;
}

}  // namespace net

namespace host {

HostAddress::HostAddress(const net::Endpoint& endpoint) {
  if (endpoint.ip.family == net::Family::kIpv4) {
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(endpoint.port)};
    std::memcpy(&address.sin_addr, endpoint.ip.storage.data(), sizeof address.sin_addr);
    std::memcpy(&storage, &address, size = sizeof address);
  } else {
    sockaddr_in6 address{AF_INET6, htons(endpoint.port), endpoint.flow_info, {}, endpoint.scope_id};
    std::memcpy(&address.sin6_addr, endpoint.ip.storage.data(), sizeof address.sin6_addr);
    std::memcpy(&storage, &address, size = sizeof address);
  }
}

net::Endpoint HostAddress::endpoint() const {
  if (storage.ss_family == AF_INET6) {
    sockaddr_in6 address;
    std::memcpy(&address, &storage, sizeof address);
    return {net::IpAddress::from(net::Family::kIpv6, &address.sin6_addr), ntohs(address.sin6_port),
            address.sin6_flowinfo, address.sin6_scope_id};
  }
  sockaddr_in address;
  std::memcpy(&address, &storage, sizeof address);
  return {net::IpAddress::from(net::Family::kIpv4, &address.sin_addr), ntohs(address.sin_port)};
}

std::string to_text(const net::IpAddress& address) {
  char text[net::kMaxAddressText] = "";
  address.format(text);
  return text;
}

net::IpAddress localhost(net::Family family) {
  return *net::IpAddress::parse(family == net::Family::kIpv4 ? "127.0.0.1" : "::1");
}

UniqueFd open_host_socket(net::Family family, int type, int protocol) {
  return UniqueFd(socket(host_family(family), type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
}

bool bind_host_socket(int fd, const net::Endpoint& local) {
  HostAddress address(local);
  return bind(fd, address.get(), address.size) == 0;
}

bool connect_host_socket(int fd, const net::Endpoint& peer) {
  HostAddress address(peer);
  return connect(fd, address.get(), address.size) == 0;
}

void switch_on(int fd, int level, int option) {
  const int on = 1;
  setsockopt(fd, level, option, &on, sizeof on);
}

}  // namespace host
}  // namespace platform
