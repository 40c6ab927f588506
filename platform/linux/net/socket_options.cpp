/*
 * Answers reads and writes of socket options on a socket handle. Both entry points run their body
 * through socket_call(), which finds the record, keeps the resulting error as the socket's last
 * error and returns 0 or -1. check() passes the level and the buffer before a byte is copied
 * either way. Options then travel as a Value: some are kept in the record alone, others are passed
 * to the host socket, and lingering is split between the two.
 */
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <cstring>

#include "platform/linux/net/socket_table.h"

namespace platform::net {
namespace {

// Every value fits in a Linger; the others are its first word.
using Value = Linger;
// set_linger() and the host calls treat a Linger as the host's own struct, so the layouts must
// agree; this catches a difference in size.
static_assert(sizeof(Value) == sizeof(linger));

size_t size_of(Option option) {
  return option == Option::kLinger ? sizeof(Linger) : sizeof(int32_t);
}

// The level is judged first, so a wrong one gives kNoSuchOption even with a null buffer. A buffer
// larger than needed is accepted and its tail ignored.
Error check(int level, Option option, const void* value, size_t size) {
  if (level != kSocketLevel && level != kBsdSocketLevel) return Error::kNoSuchOption;
  return value == nullptr || size < size_of(option) ? Error::kInvalid : Error::kNone;
}

// An integer option fills only the first word, `on`. The zeroed value is what the caller gets if
// the host call fails.
Value host_option(const SocketRecord& record, int option) {
  Value value{};
  socklen_t size = sizeof value;
  getsockopt(record.fd.get(), SOL_SOCKET, option, &value, &size);
  return value;
}

Value host_queue(const SocketRecord& record, unsigned long request) {
  Value value{};
  ioctl(record.fd.get(), request, &value.on);
  return value;
}

// Reading SO_ERROR clears it on the host, so a second read gives kNone. An abort is a flag in the
// record and is reported on each read.
Value pending_error(const SocketRecord& record) {
  const Error error =
      record.aborted ? Error::kAborted : from_host_error(host_option(record, SO_ERROR).on);
  return {static_cast<int32_t>(error)};
}

std::optional<Value> read_option(const SocketRecord& record, Option option) {
  switch (option) {
    case Option::kReuseAddress:
      return Value{record.reuse_address};
    case Option::kKeepAlive:
      return host_option(record, SO_KEEPALIVE);
    case Option::kLinger:
      return record.linger;
    case Option::kDontLinger:
      return Value{!record.linger.on};
    case Option::kOutOfBandInline:
      return host_option(record, SO_OOBINLINE);
    case Option::kSendTimeout:
      return Value{record.send_timeout_ms};
    case Option::kReceiveTimeout:
      return Value{record.receive_timeout_ms};
    case Option::kPendingError:
      return pending_error(record);
    case Option::kBytesToRead:
      return host_queue(record, SIOCINQ);
    case Option::kBytesToSend:
      return host_queue(record, SIOCOUTQ);
    case Option::kNonBlocking:
      return Value{record.non_blocking};
    default:
      return std::nullopt;
  }
}

// Sends a whole Value even for integer options, of which the host reads the first word only.
Error set_host_option(const SocketRecord& record, int option, const Value& value) {
  const int result = setsockopt(record.fd.get(), SOL_SOCKET, option, &value, sizeof value);
  return result == 0 ? Error::kNone : host_failure();
}

// A lingering close on the host would stop the whole module, and the host sends what is left
// anyway. It is told only of the setting that resets the peer.
Error set_linger(SocketRecord& record, const Linger& value) {
  record.linger = value;
  // With {1, 0} the host gets {1, 0} and resets the peer on close; with {1, 5} it gets {0, 0},
  // while the record still reads back {1, 5}.
  return set_host_option(record, SO_LINGER, {value.on && value.seconds == 0});
}

// Zero is accepted and means no limit, as Deadline reads it. A negative value leaves the old one
// in place.
Error set_timeout(int32_t& timeout_ms, int32_t value) {
  if (value < 0) return Error::kInvalid;
  timeout_ms = value;
  return Error::kNone;
}

Error write_option(SocketRecord& record, Option option, const Value& value) {
  switch (option) {
    case Option::kReuseAddress:
      record.reuse_address = value.on != 0;
      return Error::kNone;
    case Option::kNonBlocking:
      record.non_blocking = value.on != 0;
      return Error::kNone;
    case Option::kKeepAlive:
      return set_host_option(record, SO_KEEPALIVE, value);
    case Option::kOutOfBandInline:
      return set_host_option(record, SO_OOBINLINE, value);
    case Option::kLinger:
      return set_linger(record, value);
    case Option::kDontLinger:
      // The seconds survive the switch: {1, 5} becomes {0, 5}, and clearing kDontLinger later
      // restores {1, 5}.
      return set_linger(record, {!value.on, record.linger.seconds});
    case Option::kSendTimeout:
      return set_timeout(record.send_timeout_ms, value.on);
    case Option::kReceiveTimeout:
      return set_timeout(record.receive_timeout_ms, value.on);
    // The pending error and the two byte counts can be read but not set, so they end here.
    default:
      return Error::kNoSuchOption;
  }
}

}  // namespace

int get_option(Socket socket, int level, Option option, void* value, size_t size) {
  return socket_call(socket, [&](SocketRecord& record) {
    if (const Error error = check(level, option, value, size); error != Error::kNone) return error;
    const auto found = read_option(record, option);
    if (!found) return Error::kNoSuchOption;
    std::memcpy(value, &*found, size_of(option));
    return Error::kNone;
  });
}

int set_option(Socket socket, int level, Option option, const void* value, size_t size) {
  return socket_call(socket, [&](SocketRecord& record) {
    if (const Error error = check(level, option, value, size); error != Error::kNone) return error;
    Value given{};
    std::memcpy(&given, value, size_of(option));
    return write_option(record, option, given);
  });
}

}  // namespace platform::net
