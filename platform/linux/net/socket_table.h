// The records behind the socket handles. Each owns a host socket that never blocks; waiting is the
// scheduler's business.
//
// Control command: `count sockets` gives the number of open ones.
#pragma once

#include <poll.h>

#include <cerrno>
#include <map>

#include "platform/kernel.h"
#include "platform/linux/net/host_address.h"

namespace platform::net {

struct SocketRecord {
  Socket id;
  Family family;
  Type type;
  host::UniqueFd fd;

  Endpoint asked;                 // What the owner has bound it to.
  std::optional<Endpoint> bound;  // Where the host socket is. Never the any-address.
  std::optional<Endpoint> peer;
  bool listening = false;
  bool aborted = false;    // A stream whose interface went down.
  bool tunnelled = false;  // A raw socket whose packets travel in UDP.

  bool reuse_address = false;
  bool non_blocking = false;
  Linger linger = {};
  int32_t send_timeout_ms = 0;
  int32_t receive_timeout_ms = 0;
  Error last_error = Error::kNone;
};

std::map<Socket, SocketRecord>& socket_records();
SocketRecord* find_record(Socket socket);
// Null when the table is full.
SocketRecord* add_record(Family family, Type type, host::UniqueFd fd);

// What a call came to.
struct Outcome {
  Outcome(int result) : value(result) {}
  Outcome(Error failure) : value(failure == Error::kNone ? 0 : -1), error(failure) {}

  int value;
  Error error = Error::kNone;
};

Error from_host_error(int number);
inline Error host_failure() { return from_host_error(errno); }

// Lets the scheduler look for other work, then finds the record.
SocketRecord* enter_call(Socket socket);

// Runs the body of a call and keeps its error. After a wait the body may use its record only if
// wait_for() gave no error.
template <typename Body>
int socket_call(Socket socket, Body body) {
  SocketRecord* record = enter_call(socket);
  if (record == nullptr) return -1;
  const Outcome outcome = body(*record);
  if ((record = find_record(socket))) record->last_error = outcome.error;
  return outcome.value;
}

// When a call gives up waiting.
class Deadline {
 public:
  explicit Deadline(Micros timeout);
  // By the rules of a socket's time-out options.
  Deadline(const SocketRecord& record, int32_t timeout_ms, int flags = 0);

  Micros remaining() const;

 private:
  Micros end_;
};

// These return early when any socket is closed, so the caller tries again and waits anew.
// kWouldBlock once the deadline has passed, kInterrupted for an aborted wait.
Error wait_for(std::span<pollfd> descriptors, const Deadline& deadline);
Error wait_for(const SocketRecord& record, short events, const Deadline& deadline);

// Finds the cid that would carry the socket's traffic, binding the host socket if need be.
Error route(SocketRecord& record, uint8_t& cid);

void abort_stranded_streams();

// Raw sockets, in raw_socket.cpp.
Error bind_raw(SocketRecord& record, const IpAddress& address);
Outcome send_raw(const SocketRecord& record, std::span<const uint8_t> packet);

}  // namespace platform::net
