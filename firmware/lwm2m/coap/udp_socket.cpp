// Carries datagrams over up to two non-blocking sockets, one for IPv4 and one for IPv6, on a data
// context. open() creates them, set_cid() moves them to another context, send() picks one by the
// receiver's family and receive() asks both in turn. Either may be KVAX_SOCKET_INVALID, so each
// use checks for that first. Addresses cross into the socket library through to_record() and come
// back through from_record(). Parsing and looking up hosts use neither socket and work before
// open().
#define LWM2M_LOG_SOURCE "network_abstraction_pondrix"

#include "lwm2m/coap/udp_socket.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "lwm2m/common/log.h"

namespace lwm2m {
namespace {

using Family = Address::Family;
// The enum is cast straight to the library's family codes, so a mismatch has to stop the build.
static_assert(static_cast<int>(Family::kIpv4) == KVAX_SOCKET_AF_INET &&
              static_cast<int>(Family::kIpv6) == KVAX_SOCKET_AF_INET6);

constexpr int kMaxSendRetries = 6000;
// These end send() at the first failure; after any other error it tries again.
constexpr int32_t kFatalSendErrors[] = {KVAX_SOCKET_ENOTCONN, KVAX_SOCKET_ECONNRESET,
                                        KVAX_SOCKET_ENETUNREACH, KVAX_SOCKET_ESHUTDOWN};

int32_t family_code(Family family) { return static_cast<int32_t>(family); }

int32_t record_length(const Address& address) {
  return address.family == Family::kIpv4 ? sizeof(KVAX_SOCKET_ADDRESS_IN)
                                         : sizeof(KVAX_SOCKET_ADDRESS_IN6);
}

// The family must be in the record already, as it decides which field is returned. The result
// points into the record and must not outlive it.
util::MutableBytes host_field(KVAX_SOCKET_ADDRESS& record) {
  if (record.in6.family == KVAX_SOCKET_AF_INET6) return record.in6.address;
  return {reinterpret_cast<uint8_t*>(&record.in.address), sizeof record.in.address};
}

KVAX_SOCKET_ADDRESS to_record(const Address& address) {
  KVAX_SOCKET_ADDRESS record = {};
  // Family and port are written through in6 for IPv4 too, which relies on both layouts having them
  // in the same place.
  record.in6.family = static_cast<uint8_t>(address.family);
  record.in6.port = kvax_socket_htons(address.port);
  const util::MutableBytes host = host_field(record);
  std::copy_n(address.host.begin(), host.size(), host.begin());
  return record;
}

// Host bytes past an IPv4 address stay 0 and secure stays false, so the result equals an Address
// only if that is not marked secure.
Address from_record(KVAX_SOCKET_ADDRESS record) {
  Address address{.family = Family{record.in6.family}, .port = kvax_socket_ntohs(record.in6.port)};
  std::ranges::copy(host_field(record), address.host.begin());
  return address;
}

KVAX_SOCKET open_bound(Address local, Family family, uint8_t cid) {
  local.family = family;
  const KVAX_SOCKET socket = kvax_socket_bsd_socket(family_code(family), KVAX_SOCKET_DGRAM, 0);
  if (socket == KVAX_SOCKET_INVALID) {
    LWM2M_ERROR("NetworkSocket_StartListening kvax_socket_bsd_socket ERROR ");
    LWM2M_ERROR("Error %d in socket\n", kvax_socket_errno());
    return KVAX_SOCKET_INVALID;
  }
  // The context may not be up yet; the agent moves the sockets to it when it is.
  if (kvax_socket_set_cid(socket, cid) != 0) {
    LWM2M_ERROR("NetworkSocket_StartListening kvax_socket_set_cid ERROR ");
  }
  // receive() asks the sockets one after the other, so a blocking read on a quiet IPv4 socket
  // would hold up IPv6.
  const int32_t on = 1;
  const KVAX_SOCKET_ADDRESS record = to_record(local);
  if (kvax_socket_set_flag_opt(socket, KVAX_SOCKET_FIONBIO, &on) == 0 &&
      kvax_socket_bsd_bind(socket, &record, record_length(local)) == 0) {
    return socket;
  }
  if (family == Family::kIpv4) {
    LWM2M_ERROR("Failed to bind to ip4 socket. Error %d\n", kvax_socket_errno());
  } else {
    LWM2M_ERROR("Failed to bind to ip6 socket\n");
  }
  // The handle is not passed on after a failure, so it would leak if it stayed open. The error
  // code is logged before this call can change it.
  kvax_socket_bsd_close(socket);
  return KVAX_SOCKET_INVALID;
}

}  // namespace

bool UdpSocket::open(const Address& local, uint8_t cid) {
  close();
  // A local address without a family, as in open({}, 1), opens both sockets; one with a family
  // opens just that. A single socket that opens is enough for success.
  if (local.family != Family::kIpv6) ipv4_ = open_bound(local, Family::kIpv4, cid);
  if (local.family != Family::kIpv4) ipv6_ = open_bound(local, Family::kIpv6, cid);
  return ipv4_ != KVAX_SOCKET_INVALID || ipv6_ != KVAX_SOCKET_INVALID;
}

void UdpSocket::close() {
  for (KVAX_SOCKET* socket : {&ipv4_, &ipv6_}) {
    if (*socket != KVAX_SOCKET_INVALID) kvax_socket_bsd_close(*socket);
    *socket = KVAX_SOCKET_INVALID;
  }
}

bool UdpSocket::set_cid(uint8_t cid) {
  bool all_moved = true;
  for (const KVAX_SOCKET socket : {ipv4_, ipv6_}) {
    // A failure does not end the loop, so the other socket is still moved. With no socket open the
    // result is true.
    if (socket != KVAX_SOCKET_INVALID && kvax_socket_set_cid(socket, cid) != 0) all_moved = false;
  }
  return all_moved;
}

size_t UdpSocket::receive(util::MutableBytes buffer, Address& sender) {
  for (const KVAX_SOCKET socket : {ipv4_, ipv6_}) {
    if (socket == KVAX_SOCKET_INVALID) continue;
    KVAX_SOCKET_ADDRESS record = {};
    int32_t record_size = sizeof record;
    const int32_t length = kvax_socket_bsd_recv_from(
        socket, buffer.data(), static_cast<int32_t>(buffer.size()), 0, &record, &record_size);
    // An error, an empty queue and an empty datagram are treated alike: the next socket is asked,
    // and sender is left as it was.
    if (length <= 0) continue;
    sender = from_record(record);
    return static_cast<size_t>(length);
  }
  return 0;
}

bool UdpSocket::send(const Address& receiver, util::Bytes datagram) {
  const KVAX_SOCKET socket = receiver.family == Family::kIpv6 ? ipv6_ : ipv4_;
  if (socket == KVAX_SOCKET_INVALID) return false;
  const KVAX_SOCKET_ADDRESS record = to_record(receiver);
  const auto length = static_cast<int32_t>(datagram.size());
  for (int retries = 0;; ++retries) {
    const int32_t sent = kvax_socket_bsd_send_to(socket, datagram.data(), length, 0, &record,
                                                 record_length(receiver));
    const int32_t error = kvax_socket_errno();
    // Counting from 0 to 6000 allows 6001 tries, which follow each other without a pause. The
    // error is looked at only when sent is negative, so a stale code does no harm after a success.
    // A partly sent datagram counts as a failure.
    if (sent >= 0 || retries == kMaxSendRetries || std::ranges::count(kFatalSendErrors, error)) {
      LWM2M_DEBUG("sendUDP: sentBytes %d, lastError %d\n", sent, error);
      return sent == length;
    }
  }
}

std::optional<Address> UdpSocket::parse_host(const char* text) {
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    Address address{.family = family};
    // Only numeric text is accepted, so a name yields nothing and is left to look_up_host(). The
    // port and the secure flag keep their defaults for the caller to fill in.
    if (kvax_socket_bsd_inet_addr(family_code(family), text, address.host.data()) == 1) {
      return address;
    }
  }
  return std::nullopt;
}

std::optional<Address> UdpSocket::look_up_host(const char* name, Family family, uint8_t cid) {
  Address address{.family = family};
  // The lookup stores its results, pointers among them, in this buffer, hence the alignment. The
  // host is copied out before the buffer goes away.
  alignas(char*) char buffer[KVAX_SOCKET_HOST_BUFFER_SIZE(kMaxHostLength, sizeof address.host)];
  KVAX_SOCKET_HOSTENT entry;
  KVAX_SOCKET_HOSTENT* found = nullptr;
  if (kvax_socket_bsd_get_host_by_name_2_r_cid(name, family_code(family), &entry, buffer,
                                               sizeof buffer, &found, nullptr, cid) != 0) {
    return std::nullopt;
  }
  std::memcpy(address.host.data(), found->addresses[0], static_cast<size_t>(found->address_length));
  return address;
}

}  // namespace lwm2m
