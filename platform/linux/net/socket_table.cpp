/*
 * Keeps the table from socket handles to records and puts threads to sleep until a socket is
 * ready. A waiting thread sleeps in the scheduler on one list shared by all sockets, together with
 * its host descriptors and a deadline. Closing a socket or aborting streams wakes that whole list,
 * and each woken thread looks its record up again by handle before touching it. Host error numbers
 * are translated here for the other socket code.
 */
#include "platform/linux/net/socket_table.h"

#include "platform/linux/control.h"
#include "platform/linux/kernel/scheduler.h"
#include "platform/linux/net/interfaces.h"

namespace platform::net {
namespace {

// Several host numbers may share one error. The entry for 0 matters too: a socket with nothing
// pending reports 0 through SO_ERROR, which must become kNone and not kUnknown.
constexpr std::pair<int, Error> kHostErrors[] = {
    {0, Error::kNone},
    {ENOBUFS, Error::kNoBuffers},
    {ENOMEM, Error::kNoBuffers},
    {EMFILE, Error::kNoBuffers},
    {ETIMEDOUT, Error::kTimedOut},
    {EISCONN, Error::kIsConnected},
    {EOPNOTSUPP, Error::kNotSupported},
    {EPERM, Error::kNotSupported},
    {ECONNABORTED, Error::kAborted},
    {EAGAIN, Error::kWouldBlock},
    {ECONNREFUSED, Error::kRefused},
    {ECONNRESET, Error::kReset},
    {ENOTCONN, Error::kNotConnected},
    {EALREADY, Error::kAlready},
    {EINVAL, Error::kInvalid},
    {EFAULT, Error::kInvalid},
    {EMSGSIZE, Error::kMessageSize},
    {EPIPE, Error::kShutDown},
    {EDESTADDRREQ, Error::kNoDestination},
    {ENOPROTOOPT, Error::kNoSuchOption},
    {EADDRNOTAVAIL, Error::kAddressNotAvailable},
    {EACCES, Error::kAddressNotAvailable},
    {EADDRINUSE, Error::kAddressInUse},
    {EAFNOSUPPORT, Error::kWrongFamily},
    {EINPROGRESS, Error::kInProgress},
    {ENETUNREACH, Error::kUnreachable},
    {EHOSTUNREACH, Error::kUnreachable},
};

// Handles count up from 1 and are not reused, so a thread that wakes with a closed socket's handle
// cannot find a newer socket under it.
Socket last_id = 0;

WaitList& waiters() {
  static auto& list = *new WaitList;
  return list;
}

// The loop relies on wake() taking the thread off the list.
void wake_waiters() {
  while (Thread* thread = waiters().first_waiter()) {
    Scheduler::instance().wake(block_of(thread), Status::kOk);
  }
}

const host::ControlCommand kCount("count sockets", "", [](host::Arguments&) {
  return host::Reply{.text = std::to_string(socket_records().size())};
});

}  // namespace

std::map<Socket, SocketRecord>& socket_records() {
  static auto& records = *new std::map<Socket, SocketRecord>;
  return records;
}

// The pointer survives adding and removing other records, but not the erasure of its own. Look it
// up again after anything that may switch threads.
SocketRecord* find_record(Socket socket) {
  const auto found = socket_records().find(socket);
  return found == socket_records().end() ? nullptr : &found->second;
}

SocketRecord* add_record(Family family, Type type, host::UniqueFd fd) {
  if (socket_records().size() >= kMaxSockets || last_id == INT32_MAX) return nullptr;
  const Socket id = ++last_id;
  return &(socket_records()[id] = {id, family, type, std::move(fd), Endpoint{{family}}});
}

Error from_host_error(int number) {
  for (const auto& [known, error] : kHostErrors) {
    if (known == number) return error;
  }
  return Error::kUnknown;
}

// Threads switch before a call and not after it, so the error that its caller reads is its own.
SocketRecord* enter_call(Socket socket) {
  // Another thread may close the socket during the switch, so the lookup has to follow it.
  Scheduler::instance().reschedule();
  return find_record(socket);
}

// Goes round socket_call(), which would switch threads and overwrite the very error being asked
// for.
Error last_error(Socket socket) {
  if (const SocketRecord* record = find_record(socket)) return record->last_error;
  return Error::kBadSocket;
}

int close(Socket socket) {
  if (enter_call(socket) == nullptr) return -1;
  socket_records().erase(socket);
  // The record must be gone before the waiters run, since its absence is how wait_for() comes to
  // report kBadSocket.
  wake_waiters();
  return 0;
}

Deadline::Deadline(Micros timeout)
    : end_(timeout == host::kForever ? timeout : uptime_us() + timeout) {}

// A non-blocking socket or kDontWait outranks the option and gives 0, which has passed at once. An
// option of 0 means forever, not no wait.
Deadline::Deadline(const SocketRecord& record, int32_t timeout_ms, int flags)
    : Deadline(record.non_blocking || (flags & kDontWait) ? 0
               : timeout_ms == 0                          ? host::kForever
                                                          : timeout_ms * kMicrosPerMs) {}

Micros Deadline::remaining() const {
  // Past the end this stays at 0: with an end of 500 and a clock of 700 it is 500 - 500.
  return end_ == host::kForever ? end_ : end_ - std::min(end_, uptime_us());
}

Error wait_for(std::span<pollfd> descriptors, const Deadline& deadline) {
  const Micros timeout = deadline.remaining();
  if (timeout == 0) return Error::kWouldBlock;
  const Status status = Scheduler::instance().wait(
      {.list = &waiters(), .timeout = timeout, .descriptors = descriptors});
  // kOk also comes from wake_waiters(), so kNone doesn't prove that a descriptor is ready.
  return status == Status::kOk ? Error::kNone : Error::kInterrupted;
}

Error wait_for(const SocketRecord& record, short events, const Deadline& deadline) {
  // The handle is copied because the record may be destroyed during the wait; `record` is read
  // again only once the handle has been found.
  const Socket socket = record.id;
  pollfd descriptor{record.fd.get(), events, 0};
  const Error error = wait_for({&descriptor, 1}, deadline);
  if (find_record(socket) == nullptr) return Error::kBadSocket;
  return record.aborted ? Error::kAborted : error;
}

void abort_stranded_streams() {
  for (auto& entry : socket_records()) {
    SocketRecord& record = entry.second;
    if (record.type != Type::kStream || !record.peer) continue;
    if (host::interface_with(record.bound->ip) != nullptr) continue;
    // Set before the waiters are woken, so that wait_for() gives them kAborted.
    record.aborted = true;
    // This resets the peer, and makes the host socket ready for everything.
    const sockaddr nowhere{AF_UNSPEC};
    ::connect(record.fd.get(), &nowhere, sizeof nowhere);
  }
  wake_waiters();
}

}  // namespace platform::net
