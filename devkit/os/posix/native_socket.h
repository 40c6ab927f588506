// The POSIX side of os/socket.cpp.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace devkit::os::native {

using Handle = int;

constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kNoAddress = EAI_NODATA;

inline bool start() { return true; }

inline Handle open(int type) { return socket(AF_INET, type | SOCK_CLOEXEC, 0); }

inline Handle accept(Handle listener) {
  return accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

inline void close(Handle handle) { ::close(handle); }

inline bool set_non_blocking(Handle handle) { return fcntl(handle, F_SETFL, O_NONBLOCK) == 0; }

// Or the port stays taken for a minute after its last connection.
inline void allow_rebinding(Handle handle) {
  const int on = 1;
  setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

inline bool connection_lost() { return errno == ECONNRESET || errno == ETIMEDOUT; }

}  // namespace devkit::os::native
