// Raw sockets. Their packets travel through the interface's tunnel if it has one. Otherwise they
// enter and leave the host's own stack, which needs the capability CAP_NET_RAW.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <netinet/ip.h>
#include <netinet/ip6.h>

#include <cstring>
#include <vector>

#include "platform/linux/net/interfaces.h"
#include "platform/linux/net/socket_table.h"

namespace platform::net {
namespace {

using host::UniqueFd;

uint32_t destination_offset(Family family) {
  return family == Family::kIpv4 ? offsetof(ip, ip_dst) : offsetof(ip6_hdr, ip6_dst);
}

// A program that passes the packets addressed to `address`.
std::vector<sock_filter> filter_for(const IpAddress& address) {
  std::vector<sock_filter> program;
  for (uint32_t at = 0; at < address.bytes().size(); at += sizeof(uint32_t)) {
    uint32_t word;
    std::memcpy(&word, &address.storage[at], sizeof word);
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, destination_offset(address.family) + at));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(word), 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, UINT16_MAX));
  return program;
}

// The host's raw IP sockets hear one protocol each; a packet socket hears all.
UniqueFd listen_to_host(const IpAddress& address) {
  const int protocol = htons(address.family == Family::kIpv4 ? ETH_P_IP : ETH_P_IPV6);
  UniqueFd fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
  if (!fd) return fd;
  std::vector<sock_filter> program = filter_for(address);
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (setsockopt(fd.get(), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0) return {};
  // What came before the filter may be anyone's.
  while (recv(fd.get(), nullptr, 0, 0) >= 0) continue;
  return fd;
}

ssize_t send_to_host(const IpAddress& own, std::span<const uint8_t> packet) {
  // IPPROTO_RAW: the packet brings its own header.
  const UniqueFd fd = host::open_host_socket(own.family, SOCK_RAW, IPPROTO_RAW);
  // Being bound keeps the packets of a loopback address on the host.
  if (!fd || !host::bind_host_socket(fd.get(), {own})) return -1;
  host::HostAddress to({IpAddress::from(own.family, &packet[destination_offset(own.family)])});
  return sendto(fd.get(), packet.data(), packet.size(), 0, to.get(), to.size);
}

}  // namespace

Error bind_raw(SocketRecord& record, const IpAddress& address) {
  const host::Interface* interface = host::interface_with(address);
  if (interface == nullptr) return Error::kAddressNotAvailable;
  const IpAddress own = *interface->address(record.family);
  const auto& peer = interface->tunnel_peer;
  const UniqueFd fd = peer ? host::open_tunnel(interface->cid, *peer) : listen_to_host(own);
  if (!fd || dup3(fd.get(), record.fd.get(), O_CLOEXEC) < 0) return host_failure();
  record.tunnelled = peer.has_value();
  record.bound = record.asked = {own};
  return Error::kNone;
}

Outcome send_raw(const SocketRecord& record, std::span<const uint8_t> packet) {
  const size_t header_size = record.family == Family::kIpv4 ? sizeof(ip) : sizeof(ip6_hdr);
  if (packet.size() < header_size) return Error::kInvalid;
  const ssize_t sent = record.tunnelled ? ::send(record.fd.get(), packet.data(), packet.size(), 0)
                                        : send_to_host(record.bound->ip, packet);
  return sent < 0 ? Outcome(host_failure()) : Outcome(static_cast<int>(sent));
}

}  // namespace platform::net
