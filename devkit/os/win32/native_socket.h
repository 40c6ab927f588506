// The Winsock side of os/socket.cpp.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

namespace devkit::os::native {

using Handle = SOCKET;

constexpr int kSendFlags = 0;
constexpr int kNoAddress = WSANO_DATA;

// Once, for the life of the process.
inline bool start() {
  static const bool started = [] {
    constexpr WORD kVersion = MAKEWORD(2, 2);
    WSADATA granted{};
    return WSAStartup(kVersion, &granted) == 0 && granted.wVersion == kVersion;
  }();
  return started;
}

inline Handle open(int type) { return socket(AF_INET, type, 0); }

inline Handle accept(Handle listener) { return ::accept(listener, nullptr, nullptr); }

inline void close(Handle handle) { closesocket(handle); }

inline bool set_non_blocking(Handle handle) {
  u_long on = 1;
  return ioctlsocket(handle, FIONBIO, &on) == 0;
}

// Winsock allows it as it is. Its SO_REUSEADDR would let another program take a port in use.
inline void allow_rebinding(Handle) {}

inline bool connection_lost() {
  const int error = WSAGetLastError();
  return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAETIMEDOUT;
}

}  // namespace devkit::os::native
