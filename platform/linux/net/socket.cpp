// Opening, binding and connecting.
//
// The host's any-address would be every module's, and open to the world. A socket that is bound to
// it therefore lies on the address of the lowest cid that is up.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "platform/linux/net/interfaces.h"
#include "platform/linux/net/socket_table.h"

namespace platform::net {
namespace {

using host::HostAddress;
using host::UniqueFd;

constexpr uint8_t kDefaultCid = 1;

UniqueFd open_host_side(Family family, Type type) {
  if (type != Type::kStream) return host::open_host_socket(family, SOCK_DGRAM);
  UniqueFd fd = host::open_host_socket(family, SOCK_STREAM);
  if (!fd) return fd;
  // The host remembers the connections of earlier power-ons; the module does not.
  host::switch_on(fd.get(), SOL_SOCKET, SO_REUSEADDR);
  // The host's delayed acknowledgements would not follow the module's clock.
  host::switch_on(fd.get(), IPPROTO_TCP, TCP_NODELAY);
  return fd;
}

void copy_host_options(int from, int to) {
  for (const int option : {SO_KEEPALIVE, SO_LINGER, SO_OOBINLINE}) {
    linger value{};
    socklen_t size = sizeof value;
    if (getsockopt(from, SOL_SOCKET, option, &value, &size) != 0) continue;
    setsockopt(to, SOL_SOCKET, option, &value, size);
  }
}

Endpoint host_name_of(int fd) {
  HostAddress address;
  getsockname(fd, address.get(), &address.size);
  return address.endpoint();
}

IpAddress home_of(const IpAddress& address) {
  if (!address.is_any()) return address;
  if (const auto* interface = host::interface_with(address)) {
    return *interface->address(address.family);
  }
  return address.family == Family::kIpv4 ? host::default_address(kDefaultCid)
                                         : host::localhost(Family::kIpv6);
}

// The host binds a socket only once, so a new one takes the place of the old under its number.
Error move_host_socket(SocketRecord& record, const Endpoint& local) {
  if (record.bound && record.bound->ip == local.ip &&
      (local.port == 0 || local.port == record.bound->port)) {
    return Error::kNone;
  }
  const UniqueFd fd = open_host_side(record.family, record.type);
  if (!fd) return host_failure();
  copy_host_options(record.fd.get(), fd.get());
  if (!host::bind_host_socket(fd.get(), local)) {
    // All modules share the one IPv6 loopback address. A client is as well off on another port.
    const bool shared = record.family == Family::kIpv6 && record.type == Type::kDatagram;
    if (errno != EADDRINUSE || !shared) return host_failure();
    if (!host::bind_host_socket(fd.get(), {local.ip})) return host_failure();
  }
  if (record.peer && !host::connect_host_socket(fd.get(), *record.peer)) return host_failure();
  if (dup3(fd.get(), record.fd.get(), O_CLOEXEC) < 0) return host_failure();
  record.bound = host_name_of(fd.get());
  return Error::kNone;
}

bool is_taken(const SocketRecord& record, const Endpoint& local) {
  if (local.port == 0) return false;
  for (const auto& entry : socket_records()) {
    const SocketRecord& other = entry.second;
    if (&other == &record || other.type != record.type || other.family != record.family) continue;
    if (other.asked.port != local.port) continue;
    if (record.type == Type::kStream && record.reuse_address && !other.listening) continue;
    if (local.ip.is_any() || other.asked.ip.is_any() || other.asked.ip == local.ip) return true;
  }
  return false;
}

Error bind_record(SocketRecord& record, Endpoint local) {
  if (local.ip.family != record.family) return Error::kWrongFamily;
  if (record.listening || (record.type == Type::kStream && record.peer)) return Error::kInvalid;
  if (!local.ip.is_any() && !host::interface_with(local.ip)) return Error::kAddressNotAvailable;
  if (record.type == Type::kRaw) return bind_raw(record, local.ip);

  if (local.ip.is_any()) local.ip = record.asked.ip;
  if (local.port == 0) local.port = record.asked.port;
  if (is_taken(record, local)) return Error::kAddressInUse;
  const Error error = move_host_socket(record, {home_of(local.ip), local.port});
  if (error == Error::kNone) record.asked = local;
  return error;
}

Error finish_connecting(SocketRecord& record) {
  const Deadline deadline(record, record.send_timeout_ms);
  for (pollfd state{record.fd.get(), POLLOUT, 0}; ::poll(&state, 1, 0) == 0;) {
    const Error error = wait_for(record, POLLOUT, deadline);
    if (error != Error::kNone) return error == Error::kWouldBlock ? Error::kTimedOut : error;
  }
  // Asking again gives the result, and readies a refused socket for another try.
  if (host::connect_host_socket(record.fd.get(), *record.peer)) return Error::kNone;
  const Error error = host_failure();
  record.peer.reset();
  return error;
}

Outcome accept_waiting(const SocketRecord& listener, Endpoint& peer) {
  HostAddress address;
  UniqueFd fd(
      accept4(listener.fd.get(), address.get(), &address.size, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!fd) return host_failure();
  // Nobody can have reached us without a call.
  if (!host::interface_with(listener.bound->ip)) return Error::kWouldBlock;

  SocketRecord* record = add_record(listener.family, Type::kStream, std::move(fd));
  if (record == nullptr) return Error::kNoBuffers;
  record->bound = listener.bound;
  record->asked = *listener.bound;
  record->peer = peer = address.endpoint();
  record->send_timeout_ms = listener.send_timeout_ms;
  record->receive_timeout_ms = listener.receive_timeout_ms;
  return record->id;
}

}  // namespace

Error route(SocketRecord& record, uint8_t& cid) {
  if (record.aborted) return Error::kAborted;
  const host::Interface* interface =
      record.bound ? host::interface_with(record.bound->ip) : nullptr;
  if (interface == nullptr) {
    const bool movable = record.type != Type::kRaw && !record.listening;
    interface = movable ? host::interface_with(record.asked.ip) : nullptr;
    if (interface == nullptr) return Error::kUnreachable;
    const Endpoint local{*interface->address(record.family),
                         record.bound.value_or(Endpoint{}).port};
    if (const Error error = move_host_socket(record, local); error != Error::kNone) return error;
  }
  cid = interface->cid;
  return Error::kNone;
}

Socket open(Family family, Type type) {
  if (type != Type::kStream && type != Type::kDatagram && type != Type::kRaw) return kNoSocket;
  UniqueFd fd = open_host_side(family, type);
  const SocketRecord* record = fd ? add_record(family, type, std::move(fd)) : nullptr;
  return record ? record->id : kNoSocket;
}

int bind(Socket socket, const Endpoint& local) {
  return socket_call(socket, [&](SocketRecord& record) { return bind_record(record, local); });
}

int connect(Socket socket, const Endpoint& peer) {
  return socket_call(socket, [&](SocketRecord& record) {
    if (record.type == Type::kRaw) return Error::kNotSupported;
    if (peer.ip.family != record.family) return Error::kWrongFamily;
    uint8_t cid = 0;
    if (const Error error = route(record, cid); error != Error::kNone) return error;

    const Error error =
        host::connect_host_socket(record.fd.get(), peer) ? Error::kNone : host_failure();
    // The host's word for a peer that a loopback address cannot reach.
    if (error == Error::kInvalid) return Error::kUnreachable;
    if (error == Error::kNone || error == Error::kInProgress) record.peer = peer;
    return error == Error::kInProgress && !record.non_blocking ? finish_connecting(record) : error;
  });
}

int listen(Socket socket, int backlog) {
  return socket_call(socket, [&](SocketRecord& record) {
    if (record.type != Type::kStream) return Error::kNotSupported;
    const Error error = record.bound ? Error::kNone : bind_record(record, record.asked);
    if (error != Error::kNone) return error;
    if (::listen(record.fd.get(), backlog) != 0) return host_failure();
    record.listening = true;
    return Error::kNone;
  });
}

Socket accept(Socket socket, Endpoint& peer) {
  return socket_call(socket, [&](SocketRecord& record) -> Outcome {
    if (!record.listening) return Error::kInvalid;
    const Deadline deadline(record, record.receive_timeout_ms);
    for (;;) {
      const Outcome outcome = accept_waiting(record, peer);
      if (outcome.error != Error::kWouldBlock) return outcome;
      if (const Error error = wait_for(record, POLLIN, deadline); error != Error::kNone)
        return error;
    }
  });
}

int local_name(Socket socket, Endpoint& local) {
  return socket_call(socket, [&](SocketRecord& record) {
    local = record.asked;
    if (record.peer) local.ip = record.bound->ip;
    if (record.bound && local.port == 0) local.port = record.bound->port;
    return Error::kNone;
  });
}

int peer_name(Socket socket, Endpoint& peer) {
  return socket_call(socket, [&](SocketRecord& record) {
    HostAddress address;
    if (record.type == Type::kRaw) return Error::kNotConnected;
    if (getpeername(record.fd.get(), address.get(), &address.size) != 0) return host_failure();
    peer = address.endpoint();
    return Error::kNone;
  });
}

}  // namespace platform::net
