// The calls on one socket. A handle of the API is the platform's own.

#include "kvax/socket.h"

#include <cstring>
#include <utility>

#include "kvax/socket/address.h"
#include "kvax/socket/errors.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_socket", KVAX_TRACE_MODULE_SOCKET);

using namespace kvax::socket;

namespace {

using net::Option;

// Flags are handed to the platform as they come, so these bits must agree on both sides.
static_assert(KVAX_SOCKET_MSG_OOB == net::kOutOfBand && KVAX_SOCKET_MSG_PEEK == net::kPeek &&
              KVAX_SOCKET_MSG_DONTWAIT == net::kDontWait);
// A linger value also passes through as raw bytes with the caller's length, so the two structures
// must have the same size.
static_assert(sizeof(KVAX_SOCKET_LINGER) == sizeof(net::Linger));

// The other BSD options have no counterpart.
constexpr std::pair<int32_t, Option> kOptions[] = {
    {KVAX_SOCKET_SO_REUSEADDR, Option::kReuseAddress},
    {KVAX_SOCKET_SO_KEEPALIVE, Option::kKeepAlive},
    {KVAX_SOCKET_SO_LINGER, Option::kLinger},
    {KVAX_SOCKET_SO_OOBINLINE, Option::kOutOfBandInline},
    {KVAX_SOCKET_SO_DONTLINGER, Option::kDontLinger},
    {KVAX_SOCKET_SO_SNDTIMEO, Option::kSendTimeout},
    {KVAX_SOCKET_SO_RCVTIMEO, Option::kReceiveTimeout},
    {KVAX_SOCKET_SO_ERROR, Option::kPendingError},
    {KVAX_SOCKET_SO_TXDATA, Option::kBytesToSend},
    {KVAX_SOCKET_SO_RXDATA, Option::kBytesToRead},
};

// Only the socket level is known. An option of another level is refused even if its number is in
// the table.
std::optional<Option> platform_option(int32_t level, int32_t option) {
  for (const auto& [ours, platforms] : kOptions) {
    if (level == KVAX_SOCKET_SOL_SOCKET && ours == option) return platforms;
  }
  return std::nullopt;
}

// The platform's number would mean something else to the caller.
void translate_pending_error(void* value) {
  net::Error error;
  std::memcpy(&error, value, sizeof error);
  const int32_t translated = translate(error);
  std::memcpy(value, &translated, sizeof translated);
}

// No data at all is fine with a null pointer. A negative size has to be stopped here, since a span
// would take it for a huge one.
bool is_buffer(const void* data, int32_t size) { return size == 0 || (data && size > 0); }

// Shared by bind and connect. An address that cannot be read is refused before the platform hears
// of the call.
int32_t with_address(int (*call)(net::Socket, const net::Endpoint&), KVAX_SOCKET socket,
                     const void* address, int32_t length) {
  const auto endpoint = read_address(address, length);
  return endpoint ? finish(socket, call(socket, *endpoint)) : refuse(KVAX_SOCKET_EINVAL);
}

// Shared by accept and the two name calls. The caller's address and length are written only on
// success; on failure they keep their old content.
int32_t giving_address(int (*call)(net::Socket, net::Endpoint&), KVAX_SOCKET socket, void* address,
                       int32_t* length) {
  net::Endpoint endpoint;
  const int32_t result = finish(socket, call(socket, endpoint));
  if (result >= 0) write_address(endpoint, address, length);
  return result;
}

int32_t send_bytes(KVAX_SOCKET socket, const void* data, int32_t size, int32_t flags,
                   const net::Endpoint* to) {
  if (!is_buffer(data, size)) return refuse(KVAX_SOCKET_EINVAL);
  const std::span bytes(static_cast<const uint8_t*>(data), size);
  return finish(socket, net::send(socket, bytes, flags, to));
}

}  // namespace

// The protocol argument is ignored, and the type is passed on by number. The new handle goes to
// `finish` both as the socket and as the result, because a failed open shows in the handle itself.
KVAX_SOCKET kvax_socket_bsd_socket(int32_t family, int32_t type, int32_t) {
  const KVAX_SOCKET socket = net::open(ipv6_or_else_ipv4(family), net::Type{type});
  return finish(socket, socket);
}

int32_t kvax_socket_bsd_close(KVAX_SOCKET socket) { return finish(socket, net::close(socket)); }

// Ties a socket to a context by binding it to that context's own address. The socket's local name
// is read first, because it tells which family of address is needed: an IPv6 socket requires that
// the cid has an IPv6 address.
int32_t kvax_socket_set_cid(KVAX_SOCKET socket, uint8_t cid) {
  net::Endpoint local;
  if (net::local_name(socket, local) != 0) return finish(socket, -1);
  const auto own = own_address(cid, local.ip.family);
  if (!own) {
    KVAX_TRACE_ERROR("kvax_socket_set_cid: cid %d has no address", cid);
    return refuse(KVAX_SOCKET_EADDRNOTAVAIL);
  }
  // Port 0 keeps a port that was bound before.
  return finish(socket, net::bind(socket, {*own}));
}

int32_t kvax_socket_bsd_bind(KVAX_SOCKET socket, const void* address, int32_t length) {
  return with_address(net::bind, socket, address, length);
}

int32_t kvax_socket_bsd_connect(KVAX_SOCKET socket, const void* address, int32_t length) {
  return with_address(net::connect, socket, address, length);
}

int32_t kvax_socket_bsd_listen(KVAX_SOCKET socket, int32_t backlog) {
  return finish(socket, net::listen(socket, backlog));
}

KVAX_SOCKET kvax_socket_bsd_accept(KVAX_SOCKET socket, void* address, int32_t* length) {
  return giving_address(net::accept, socket, address, length);
}

int32_t kvax_socket_bsd_get_peer_name(KVAX_SOCKET socket, void* address, int32_t* length) {
  return giving_address(net::peer_name, socket, address, length);
}

int32_t kvax_socket_bsd_get_sock_name(KVAX_SOCKET socket, void* address, int32_t* length) {
  return giving_address(net::local_name, socket, address, length);
}

int32_t kvax_socket_bsd_recv(KVAX_SOCKET socket, void* buffer, int32_t size, int32_t flags) {
  // The null address and length say that the sender is not wanted.
  return kvax_socket_bsd_recv_from(socket, buffer, size, flags, nullptr, nullptr);
}

int32_t kvax_socket_bsd_recv_from(KVAX_SOCKET socket, void* buffer, int32_t size, int32_t flags,
                                  void* address, int32_t* length) {
  if (!is_buffer(buffer, size)) return refuse(KVAX_SOCKET_EINVAL);
  const std::span bytes(static_cast<uint8_t*>(buffer), size);
  net::Endpoint source;
  const int32_t count = finish(socket, net::receive(socket, bytes, flags, &source));
  // The sender is written only when bytes arrived. At the end of a stream, where the count is 0,
  // address and length stay as they were.
  if (count > 0) write_address(source, address, length);
  return count;
}

int32_t kvax_socket_bsd_send(KVAX_SOCKET socket, const void* data, int32_t size, int32_t flags) {
  return send_bytes(socket, data, size, flags, nullptr);
}

int32_t kvax_socket_bsd_send_to(KVAX_SOCKET socket, const void* data, int32_t size, int32_t flags,
                                const void* address, int32_t length) {
  const auto to = read_address(address, length);
  // A null address is allowed and leaves the destination to the connection. An address that is
  // given but unreadable is an error, otherwise the data could go to the connected peer by
  // mistake.
  if (address && !to) return refuse(KVAX_SOCKET_EINVAL);
  return send_bytes(socket, data, size, flags, to ? &*to : nullptr);
}

int32_t kvax_socket_bsd_get_sock_opt(KVAX_SOCKET socket, int32_t level, int32_t option, void* value,
                                     int32_t* length) {
  const auto mapped = platform_option(level, option);
  // Tested before the length, so an unknown option reports ENOPROTOOPT whatever the other
  // arguments are.
  if (!mapped) return refuse(KVAX_SOCKET_ENOPROTOOPT);
  if (!length || *length < 0) return refuse(KVAX_SOCKET_EINVAL);
  const int32_t result = net::get_option(socket, net::kSocketLevel, *mapped, value, *length);
  // Only a successful call has filled `value`, so only then is there an error number to translate
  // in place.
  if (result == 0 && mapped == Option::kPendingError) translate_pending_error(value);
  return finish(socket, result);
}

int32_t kvax_socket_bsd_set_sock_opt(KVAX_SOCKET socket, int32_t level, int32_t option,
                                     const void* value, int32_t length) {
  const auto mapped = platform_option(level, option);
  if (!mapped) return refuse(KVAX_SOCKET_ENOPROTOOPT);
  if (length < 0) return refuse(KVAX_SOCKET_EINVAL);
  return finish(socket, net::set_option(socket, net::kSocketLevel, *mapped, value, length));
}

int32_t kvax_socket_set_flag_opt(KVAX_SOCKET socket, int32_t request, const int32_t* flag) {
  if (request != KVAX_SOCKET_FIONBIO) return refuse(KVAX_SOCKET_EINVAL);
  // A null flag switches non-blocking mode off, and any value but 0 switches it on. The platform
  // gets a plain 0 or 1.
  const int32_t on = flag && *flag != 0;
  // This option lives at the BSD level, unlike those of the table, which is why it does not go
  // through `platform_option`.
  return finish(
      socket, net::set_option(socket, net::kBsdSocketLevel, Option::kNonBlocking, &on, sizeof on));
}
