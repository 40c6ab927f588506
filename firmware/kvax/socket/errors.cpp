#include "kvax/socket/errors.h"

#include <utility>

#include "kvax/os.h"
#include "platform/kernel.h"

namespace kvax::socket {
namespace {

using platform::net::Error;

constexpr uint32_t kSocketOrigin = 5;

constexpr std::pair<KVAX_SOCKET_ERROR_E, Error> kErrors[] = {
    {KVAX_SOCKET_EUNKNOWN, Error::kUnknown},
    {KVAX_SOCKET_NO_ERROR, Error::kNone},
    {KVAX_SOCKET_EADDRINUSE, Error::kAddressInUse},
    {KVAX_SOCKET_EADDRNOTAVAIL, Error::kAddressNotAvailable},
    {KVAX_SOCKET_EAFNOSUPPORT, Error::kWrongFamily},
    {KVAX_SOCKET_EALREADY, Error::kAlready},
    {KVAX_SOCKET_ENOTCONN, Error::kNotConnected},
    {KVAX_SOCKET_ECONNABORTED, Error::kAborted},
    {KVAX_SOCKET_ECONNREFUSED, Error::kRefused},
    {KVAX_SOCKET_ECONNRESET, Error::kReset},
    {KVAX_SOCKET_EPIPE, Error::kBrokenPipe},
    {KVAX_SOCKET_EBADF, Error::kBadSocket},
    {KVAX_SOCKET_EINPROGRESS, Error::kInProgress},
    {KVAX_SOCKET_EINVAL, Error::kInvalid},
    {KVAX_SOCKET_EISCONN, Error::kIsConnected},
    {KVAX_SOCKET_EMSGSIZE, Error::kMessageSize},
    {KVAX_SOCKET_ENETUNREACH, Error::kUnreachable},
    {KVAX_SOCKET_ENOBUFS, Error::kNoBuffers},
    {KVAX_SOCKET_ENOPROTOOPT, Error::kNoSuchOption},
    {KVAX_SOCKET_ESHUTDOWN, Error::kShutDown},
    {KVAX_SOCKET_EINTR, Error::kInterrupted},
    {KVAX_SOCKET_EOPNOTSUPP, Error::kNotSupported},
    {KVAX_SOCKET_EDESTADDRREQ, Error::kNoDestination},
    {KVAX_SOCKET_ETIMEDOUT, Error::kTimedOut},
    {KVAX_SOCKET_EWOULDBLOCK, Error::kWouldBlock},
};

// A program's calls run on its own threads, which are no tasks of the firmware.
uintptr_t& thread_error() {
  return platform::Thread::current()->slot(platform::ThreadSlot::kSocketError);
}

void record(KVAX_SOCKET_ERROR_E error) {
  thread_error() = static_cast<uintptr_t>(error);
  kvax_os_lastErrSet(kSocketOrigin, static_cast<uint32_t>(error));
}

}  // namespace

KVAX_SOCKET_ERROR_E translate(Error error) {
  for (const auto& [ours, platforms] : kErrors) {
    if (platforms == error) return ours;
  }
  return KVAX_SOCKET_EUNKNOWN;
}

int32_t finish(KVAX_SOCKET socket, int32_t result) {
  if (socket == KVAX_SOCKET_INVALID) return -1;
  record(result < 0 ? translate(platform::net::last_error(socket)) : KVAX_SOCKET_NO_ERROR);
  return result;
}

int32_t refuse(KVAX_SOCKET_ERROR_E error) {
  record(error);
  return -1;
}

}  // namespace kvax::socket

int32_t kvax_socket_errno(void) { return static_cast<int32_t>(kvax::socket::thread_error()); }
