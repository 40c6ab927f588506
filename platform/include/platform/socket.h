// The TCP/IP stack's sockets. A call that waits parks only its thread, follows the kernel's clock,
// and holds nothing that terminating the thread would lose.
//
// Traffic needs a data call (dss.h): the one whose address the socket is bound to, else any.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform::net {

enum class Family : uint16_t { kIpv4 = 2, kIpv6 = 3 };

struct IpAddress {
  static constexpr size_t kIpv4Size = 4;
  static constexpr size_t kIpv6Size = 16;

  // From 4 or 16 bytes in network order.
  static IpAddress from(Family family, const void* bytes);
  static std::optional<IpAddress> parse(Family family, std::string_view text);
  // Either family.
  static std::optional<IpAddress> parse(std::string_view text);
  // False when the text and its terminator do not fit.
  bool format(std::span<char> text) const;

  std::span<const uint8_t> bytes() const {
    return {storage.data(), family == Family::kIpv4 ? kIpv4Size : kIpv6Size};
  }
  bool is_any() const { return storage == decltype(storage){}; }
  bool operator==(const IpAddress&) const = default;

  Family family = Family::kIpv4;
  std::array<uint8_t, kIpv6Size> storage = {};
};

// With its terminator.
inline constexpr size_t kMaxAddressText = 46;

struct Endpoint {
  bool operator==(const Endpoint&) const = default;

  IpAddress ip;
  uint16_t port = 0;  // In host order.
  uint32_t flow_info = 0;
  uint32_t scope_id = 0;
};

// Above 0, and not used again after close().
using Socket = int32_t;
inline constexpr Socket kNoSocket = -1;
inline constexpr size_t kMaxSockets = 64;

// A raw socket carries whole IP packets.
enum class Type : int32_t { kStream = 1, kDatagram = 2, kRaw = 3 };

enum class Error : int32_t {
  kUnknown = -1,
  kNone = 0,
  kNoBuffers = 1,
  kTimedOut = 2,
  kIsConnected = 3,
  kNotSupported = 4,
  kAborted = 5,
  kWouldBlock = 6,
  kRefused = 7,
  kReset = 8,
  kNotConnected = 9,
  kAlready = 10,
  kInvalid = 11,
  kMessageSize = 12,
  kBrokenPipe = 14,
  kNoDestination = 15,
  kNoSuchOption = 16,
  kAddressNotAvailable = 19,
  kAddressInUse = 20,
  kWrongFamily = 21,
  kInProgress = 22,
  kInterrupted = 24,
  kBadSocket = 29,
  kUnreachable = 30,
  kShutDown = 31,
};

// How the last call on the socket ended. The calls below give -1 on failure.
Error last_error(Socket socket);

Socket open(Family family, Type type);
// Ends the calls that wait on the socket.
int close(Socket socket);

// Until it listens or a stream connects, a socket may be bound again. The any-address and port 0
// then keep what was bound before.
int bind(Socket socket, const Endpoint& local);
int connect(Socket socket, const Endpoint& peer);
int listen(Socket socket, int backlog);
Socket accept(Socket socket, Endpoint& peer);
int local_name(Socket socket, Endpoint& local);
int peer_name(Socket socket, Endpoint& peer);

inline constexpr int kOutOfBand = 0x01;
inline constexpr int kPeek = 0x02;
inline constexpr int kDontWait = 0x20;

// A blocking stream sends everything, unless its time-out or an error comes first.
int send(Socket socket, std::span<const uint8_t> data, int flags = 0, const Endpoint* to = nullptr);
int receive(Socket socket, std::span<uint8_t> buffer, int flags = 0, Endpoint* from = nullptr);

// ---- Options. Each value is an int32_t, but for kLinger.

// The stack knows its one level by two numbers.
inline constexpr int kSocketLevel = -1;
inline constexpr int kBsdSocketLevel = 0xFFFF;

enum class Option : int32_t {
  kNone = 0,
  kReuseAddress = 0x0004,
  kKeepAlive = 0x0008,
  kLinger = 0x0080,
  kOutOfBandInline = 0x0100,
  kDontLinger = ~0x0080,
  kSendTimeout = 0x1005,  // In milliseconds; 0 is none. When it passes the error is kWouldBlock.
  kReceiveTimeout = 0x1006,
  kPendingError = 0x1007,
  kBytesToRead = 0x1011,
  kBytesToSend = 0x1012,
  kNonBlocking = 0x1016,
};

struct Linger {
  int32_t on;
  int32_t seconds;
};

int get_option(Socket socket, int level, Option option, void* value, size_t size);
int set_option(Socket socket, int level, Option option, const void* value, size_t size);

inline int set_option(Socket socket, Option option, int32_t value) {
  return set_option(socket, kSocketLevel, option, &value, sizeof value);
}

// ---- Waiting for several sockets

struct Watch {
  enum Kind : uint8_t { kReadable, kWritable, kFailed };

  Socket socket;
  Kind kind;
  bool ready = false;
};

inline constexpr size_t kMaxWatches = 3 * kMaxSockets;
inline constexpr uint32_t kNoTimeout = UINT32_MAX;

// The number of ready watches, 0 after the time-out. -1 when a socket is not open, or for a wait
// that was aborted.
int select(std::span<Watch> watches, uint32_t timeout_ms);

inline int select(Socket socket, Watch::Kind kind, uint32_t timeout_ms) {
  Watch watch{socket, kind};
  return select({&watch, 1}, timeout_ms);
}

}  // namespace platform::net
