// Sending, receiving and waiting for several sockets.

#include "platform/linux/net/interfaces.h"
#include "platform/linux/net/socket_table.h"
#include "platform/linux/scheduling.h"

namespace platform::net {
namespace {

using host::HostAddress;

int host_flags(int flags) {
  return (flags & kOutOfBand ? MSG_OOB : 0) | (flags & kPeek ? MSG_PEEK : 0);
}

Outcome send_to_host(const SocketRecord& record, std::span<const uint8_t> data, int flags,
                     const Endpoint* to) {
  HostAddress address(to ? *to : Endpoint{});
  const auto sent =
      sendto(record.fd.get(), data.data(), data.size(), host_flags(flags & ~kPeek) | MSG_NOSIGNAL,
             to ? address.get() : nullptr, to ? address.size : 0);
  if (sent >= 0) return static_cast<int>(sent);
  // The host's word for a peer that a loopback address cannot reach.
  return errno == EINVAL && to && to->port != 0 ? Error::kUnreachable : host_failure();
}

Outcome send_now(SocketRecord& record, std::span<const uint8_t> data, int flags,
                 const Endpoint* to) {
  uint8_t cid = 0;
  if (const Error error = route(record, cid); error != Error::kNone) return error;
  const Outcome outcome =
      record.type == Type::kRaw ? send_raw(record, data) : send_to_host(record, data, flags, to);
  if (outcome.value > 0) host::traffic(cid).sent += outcome.value;
  return outcome;
}

Outcome receive_now(const SocketRecord& record, std::span<uint8_t> buffer, int flags,
                    Endpoint* from) {
  if (record.aborted) return Error::kAborted;
  const auto* interface = record.bound ? host::interface_with(record.bound->ip) : nullptr;
  HostAddress address;
  const auto count = recvfrom(record.fd.get(), buffer.data(), buffer.size(),
                              host_flags(interface ? flags : 0), address.get(), &address.size);
  if (count < 0) return host_failure();
  // Without a call the datagram would never have come.
  if (interface == nullptr) return Error::kWouldBlock;

  if (!(flags & kPeek)) host::traffic(interface->cid).received += count;
  if (from && record.type == Type::kDatagram) *from = address.endpoint();
  if (from && record.type != Type::kDatagram)
    *from = record.peer.value_or(Endpoint{{record.family}});
  return static_cast<int>(count);
}

// -1 when one of the sockets is not open.
int poll_now(std::span<Watch> watches, std::span<pollfd> descriptors) {
  constexpr short kEvents[] = {POLLIN, POLLOUT, POLLPRI};  // By Watch::Kind.
  for (size_t i = 0; i < watches.size(); ++i) {
    const SocketRecord* record = find_record(watches[i].socket);
    if (record == nullptr) return -1;
    descriptors[i] = {record->fd.get(), kEvents[watches[i].kind], 0};
  }
  const int ready = ::poll(descriptors.data(), descriptors.size(), 0);
  for (size_t i = 0; i < watches.size(); ++i) watches[i].ready = descriptors[i].revents != 0;
  return std::max(ready, 0);
}

}  // namespace

int send(Socket socket, std::span<const uint8_t> data, int flags, const Endpoint* to) {
  return socket_call(socket, [&](SocketRecord& record) -> Outcome {
    if (to && to->ip.family != record.family) return Error::kWrongFamily;
    if (record.type == Type::kStream && !record.peer) return Error::kNotConnected;
    const Deadline deadline(record, record.send_timeout_ms, flags);
    for (size_t done = 0;;) {
      Outcome outcome = send_now(record, data.subspan(done), flags, to);
      if (outcome.error == Error::kNone) {
        done += outcome.value;
        if (done == data.size()) return static_cast<int>(done);
        continue;
      }
      if (outcome.error == Error::kWouldBlock) outcome = wait_for(record, POLLOUT, deadline);
      if (outcome.error != Error::kNone) return done > 0 ? static_cast<int>(done) : outcome;
    }
  });
}

int receive(Socket socket, std::span<uint8_t> buffer, int flags, Endpoint* from) {
  return socket_call(socket, [&](SocketRecord& record) -> Outcome {
    const Deadline deadline(record, record.receive_timeout_ms, flags);
    for (;;) {
      const Outcome outcome = receive_now(record, buffer, flags, from);
      if (outcome.error != Error::kWouldBlock) return outcome;
      if (const Error error = wait_for(record, POLLIN, deadline); error != Error::kNone)
        return error;
    }
  });
}

int select(std::span<Watch> watches, uint32_t timeout_ms) {
  if (watches.size() > kMaxWatches) return -1;
  pollfd storage[kMaxWatches];
  const std::span descriptors(storage, watches.size());
  enter_call(kNoSocket);
  const Deadline deadline(timeout_ms == kNoTimeout ? host::kForever : timeout_ms * kMicrosPerMs);
  for (;;) {
    if (const int ready = poll_now(watches, descriptors); ready != 0) return ready;
    const Error error = wait_for(descriptors, deadline);
    if (error != Error::kNone) return error == Error::kWouldBlock ? 0 : -1;
  }
}

}  // namespace platform::net
