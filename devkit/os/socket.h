// IPv4 sockets and name lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace devkit::os {

// Both in host byte order. Address 0 is "any".
struct Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;
};

// Comes before any other call here. False if the system's socket library is of another version.
bool start_sockets();

struct Lookup {
  enum class Result { kFound, kNoSuchHost, kNoAddress, kFailed };

  Result result;
  long error = 0;  // the system's code
  Endpoint endpoint;
};

// The first address of `host`, and the port of `service` if that is given.
Lookup look_up(const std::string& host, const std::string& service = "");

std::optional<uint32_t> parse_address(const std::string& dotted);

class Socket {
 public:
  enum class Type { kStream, kDatagram };

  // Both are invalid: the first always, the second when the system has no socket to give.
  Socket() = default;
  explicit Socket(Type type);
  ~Socket();
  Socket(Socket&& other) noexcept { swap(other); }
  Socket& operator=(Socket other) noexcept {
    swap(other);
    return *this;
  }

  explicit operator bool() const { return handle_ != kInvalid; }

  bool set_non_blocking();
  bool bind(Endpoint local);
  bool listen(int backlog);
  bool connect(Endpoint remote);
  // Non-blocking like its listener; invalid when nobody is waiting.
  Socket accept();
  uint16_t local_port() const;

  // The bytes that went out, which are none after a failure.
  size_t send(std::span<const uint8_t> bytes);
  // The bytes that came, possibly none; no value once the peer of a stream has gone.
  std::optional<size_t> receive(std::span<uint8_t> buffer);

 private:
  static constexpr intptr_t kInvalid = -1;

  void swap(Socket& other) {
    std::swap(handle_, other.handle_);
    std::swap(type_, other.type_);
  }

  intptr_t handle_ = kInvalid;
  Type type_ = Type::kStream;
};

}  // namespace devkit::os
