// Both systems speak Berkeley sockets; native_socket.h has the little in which they differ.
#include "devkit/os/socket.h"

#ifdef _WIN32
#include "devkit/os/win32/native_socket.h"
#else
#include "devkit/os/posix/native_socket.h"
#endif

namespace devkit::os {
namespace {

// An IPv4 address in the generic form that the calls take.
union Address {
  sockaddr generic;
  sockaddr_in ipv4{};
};

Address to_address(Endpoint endpoint) {
  Address address;
  address.ipv4.sin_family = AF_INET;
  address.ipv4.sin_addr.s_addr = htonl(endpoint.address);
  address.ipv4.sin_port = htons(endpoint.port);
  return address;
}

Endpoint to_endpoint(const sockaddr_in& address) {
  return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

Lookup::Result lookup_failure(int error) {
  if (error == EAI_NONAME) return Lookup::Result::kNoSuchHost;
  return error == native::kNoAddress ? Lookup::Result::kNoAddress : Lookup::Result::kFailed;
}

native::Handle raw(intptr_t handle) { return static_cast<native::Handle>(handle); }

}  // namespace

bool start_sockets() { return native::start(); }

Lookup look_up(const std::string& host, const std::string& service) {
  const addrinfo wanted{.ai_flags = AI_PASSIVE, .ai_family = AF_INET, .ai_socktype = SOCK_STREAM};
  addrinfo* found = nullptr;
  const int error =
      getaddrinfo(host.c_str(), service.empty() ? nullptr : service.c_str(), &wanted, &found);
  if (error != 0) return {lookup_failure(error), error};

  const Endpoint endpoint = to_endpoint(*reinterpret_cast<const sockaddr_in*>(found->ai_addr));
  freeaddrinfo(found);
  return {Lookup::Result::kFound, 0, endpoint};
}

std::optional<uint32_t> parse_address(const std::string& dotted) {
  in_addr address{};
  if (inet_pton(AF_INET, dotted.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

Socket::Socket(Type type)
    : handle_(
          static_cast<intptr_t>(native::open(type == Type::kStream ? SOCK_STREAM : SOCK_DGRAM))),
      type_(type) {}

Socket::~Socket() {
  if (*this) native::close(raw(handle_));
}

bool Socket::set_non_blocking() { return native::set_non_blocking(raw(handle_)); }

bool Socket::bind(Endpoint local) {
  if (type_ == Type::kStream) native::allow_rebinding(raw(handle_));
  const Address address = to_address(local);
  return ::bind(raw(handle_), &address.generic, sizeof address) == 0;
}

bool Socket::listen(int backlog) { return ::listen(raw(handle_), backlog) == 0; }

bool Socket::connect(Endpoint remote) {
  const Address address = to_address(remote);
  return ::connect(raw(handle_), &address.generic, sizeof address) == 0;
}

Socket Socket::accept() {
  Socket connection;
  connection.handle_ = static_cast<intptr_t>(native::accept(raw(handle_)));
  return connection;
}

uint16_t Socket::local_port() const {
  Address address;
  socklen_t size = sizeof address;
  getsockname(raw(handle_), &address.generic, &size);
  return to_endpoint(address.ipv4).port;
}

size_t Socket::send(std::span<const uint8_t> bytes) {
  const auto count = ::send(raw(handle_), reinterpret_cast<const char*>(bytes.data()), bytes.size(),
                            native::kSendFlags);
  return count > 0 ? static_cast<size_t>(count) : 0;
}

std::optional<size_t> Socket::receive(std::span<uint8_t> buffer) {
  if (buffer.empty()) return 0;
  const auto count = recv(raw(handle_), reinterpret_cast<char*>(buffer.data()), buffer.size(), 0);
  if (count > 0) return static_cast<size_t>(count);
  if (type_ == Type::kStream && (count == 0 || native::connection_lost())) return std::nullopt;
  return 0;
}

}  // namespace devkit::os
