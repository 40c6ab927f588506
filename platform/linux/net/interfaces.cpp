#include "platform/linux/net/interfaces.h"

#include <sys/un.h>

#include <cstdio>
#include <map>

#include "platform/diag.h"
#include "platform/linux/board.h"
#include "platform/linux/net/host_address.h"
#include "platform/linux/net/socket_table.h"

namespace platform::host {
namespace {

constexpr uint8_t kLoopbackNet = 127;
// A.B runs from 2.0 to 254.255: hosts use the first two for themselves.
constexpr unsigned kFirstSubnet = 2 << 8;
constexpr unsigned kSubnetCount = 253 << 8;

std::map<uint8_t, Interface> interfaces;

// A subnet is ours while we hold its abstract socket name, which goes with the process.
unsigned claim_subnet() {
  const int claim = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const size_t preferred = std::filesystem::hash_value(folder()) % kSubnetCount;
  for (unsigned i = 0; i < kSubnetCount; ++i) {
    const auto subnet = static_cast<unsigned>(kFirstSubnet + (preferred + i) % kSubnetCount);
    sockaddr_un name{AF_UNIX};
    std::snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "rk520-subnet-%u", subnet);
    if (bind(claim, reinterpret_cast<const sockaddr*>(&name), sizeof name) == 0) return subnet;
  }
  fatal_error("no loopback address is free");
}

template <typename Predicate>
const Interface* find_interface(Predicate matches) {
  for (const auto& entry : interfaces) {
    if (matches(entry.second)) return &entry.second;
  }
  return nullptr;
}

}  // namespace

net::IpAddress default_address(uint8_t cid) {
  static const unsigned subnet = claim_subnet();
  return {net::Family::kIpv4,
          {kLoopbackNet, static_cast<uint8_t>(subnet >> 8), static_cast<uint8_t>(subnet), cid}};
}

void raise_interface(const Interface& interface) { interfaces[interface.cid] = interface; }

void lower_interface(uint8_t cid) {
  if (interfaces.erase(cid) != 0) net::abort_stranded_streams();
}

const Interface* interface_named(std::string_view name) {
  return find_interface([name](const Interface& each) { return each.name == name; });
}

const Interface* interface_with(const net::IpAddress& address) {
  return find_interface([&address](const Interface& each) {
    const auto& own = each.address(address.family);
    return own && (address.is_any() || own == address);
  });
}

UniqueFd open_tunnel(uint8_t cid, const net::Endpoint& peer) {
  UniqueFd fd = open_host_socket(net::Family::kIpv4, SOCK_DGRAM);
  switch_on(fd.get(), SOL_SOCKET, SO_REUSEADDR);
  if (!bind_host_socket(fd.get(), {default_address(cid), peer.port})) return {};
  if (!connect_host_socket(fd.get(), peer)) return {};
  return fd;
}

Traffic& traffic(uint8_t cid) {
  static Traffic counters[UINT8_MAX + 1];
  return counters[cid];
}

}  // namespace platform::host
