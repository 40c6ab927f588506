// The socket calls of a program. A socket is a handle value of the program's own, above 0.
#include "kvax/socket.h"

#include "library/call.h"
#include "records/socket.h"

using namespace kvax::rm;
using namespace kvax::rm::socket;

namespace {

HandleValue value_of(KVAX_SOCKET socket) { return to_word(socket); }

// A new socket's value when the firmware made one, else -1.
KVAX_SOCKET made(int32_t result, HandleValue value) {
  return result < 0 ? KVAX_SOCKET_INVALID : from_word<KVAX_SOCKET>(value);
}

KVAX_SOCKET new_socket_value() { return from_word<KVAX_SOCKET>(new_handle_value()); }

}  // namespace

uint16_t kvax_socket_htons(uint16_t value) { return __builtin_bswap16(value); }
uint16_t kvax_socket_ntohs(uint16_t value) { return __builtin_bswap16(value); }
uint32_t kvax_socket_htonl(uint32_t value) { return __builtin_bswap32(value); }
uint32_t kvax_socket_ntohl(uint32_t value) { return __builtin_bswap32(value); }

const char* kvax_socket_bsd_inet_ntop(int32_t family, const void* address, char* text,
                                      uint32_t size) {
  AddressText request{
      .family = family, .address = const_cast<void*>(address), .text_size = size, .text = text};
  call(kAddressToText, request);
  return request.text;
}

int32_t kvax_socket_bsd_inet_addr(int32_t family, const char* text, void* address) {
  return call(kTextToAddress,
              {.family = family, .address = address, .text = const_cast<char*>(text)});
}

KVAX_SOCKET kvax_socket_bsd_socket(int32_t family, int32_t type, int32_t protocol) {
  const HandleValue value = value_of(new_socket_value());
  return made(
      call(kSocket, {.handle = value, .family = family, .type = type, .protocol = protocol}),
      value);
}

int32_t kvax_socket_bsd_close(KVAX_SOCKET socket) {
  return call(kClose, {.handle = value_of(socket)});
}

int32_t kvax_socket_set_cid(KVAX_SOCKET socket, uint8_t cid) {
  return call(kSetCid, {.handle = value_of(socket), .cid = cid});
}

int32_t kvax_socket_bsd_bind(KVAX_SOCKET socket, const void* address, int32_t length) {
  return call(kBind, {.handle = value_of(socket), .length = length, .address = address});
}

int32_t kvax_socket_bsd_connect(KVAX_SOCKET socket, const void* address, int32_t length) {
  return call(kConnect, {.handle = value_of(socket), .length = length, .address = address});
}

int32_t kvax_socket_bsd_listen(KVAX_SOCKET socket, int32_t backlog) {
  return call(kListen, {.handle = value_of(socket), .backlog = backlog});
}

KVAX_SOCKET kvax_socket_bsd_accept(KVAX_SOCKET socket, void* address, int32_t* length) {
  const HandleValue value = value_of(new_socket_value());
  Accept request{.handle = value,
                 .listener = value_of(socket),
                 .length = length ? *length : 0,
                 .address = address,
                 .length_pointer = length};
  return made(call(kAccept, request), value);
}

int32_t kvax_socket_bsd_get_peer_name(KVAX_SOCKET socket, void* address, int32_t* length) {
  return call(kPeerName,
              {.handle = value_of(socket), .address = address, .length_pointer = length});
}

int32_t kvax_socket_bsd_get_sock_name(KVAX_SOCKET socket, void* address, int32_t* length) {
  return call(kSockName,
              {.handle = value_of(socket), .address = address, .length_pointer = length});
}

int32_t kvax_socket_bsd_recv(KVAX_SOCKET socket, void* buffer, int32_t size, int32_t flags) {
  return call(kReceive,
              {.handle = value_of(socket), .count = size, .data = buffer, .flags = flags});
}

int32_t kvax_socket_bsd_recv_from(KVAX_SOCKET socket, void* buffer, int32_t size, int32_t flags,
                                  void* address, int32_t* length) {
  return call(kReceiveFrom, {.handle = value_of(socket),
                             .count = size,
                             .data = buffer,
                             .flags = flags,
                             .address = address,
                             .length_pointer = length});
}

int32_t kvax_socket_bsd_send(KVAX_SOCKET socket, const void* data, int32_t size, int32_t flags) {
  return call(kSend, {.handle = value_of(socket), .count = size, .data = data, .flags = flags});
}

int32_t kvax_socket_bsd_send_to(KVAX_SOCKET socket, const void* data, int32_t size, int32_t flags,
                                const void* address, int32_t length) {
  return call(kSendTo, {.handle = value_of(socket),
                        .count = size,
                        .data = data,
                        .flags = flags,
                        .length = length,
                        .address = address});
}

int32_t kvax_socket_errno(void) { return call(kErrno, {}, KVAX_SOCKET_EUNKNOWN); }

int32_t kvax_socket_bsd_get_sock_opt(KVAX_SOCKET socket, int32_t level, int32_t option, void* value,
                                     int32_t* length) {
  return call(kGetOption, {.handle = value_of(socket),
                           .level = level,
                           .option = option,
                           .value = value,
                           .length = length});
}

int32_t kvax_socket_bsd_set_sock_opt(KVAX_SOCKET socket, int32_t level, int32_t option,
                                     const void* value, int32_t length) {
  return call(kSetOption, {.handle = value_of(socket),
                           .level = level,
                           .option = option,
                           .length = length,
                           .value = value});
}

int32_t kvax_socket_set_flag_opt(KVAX_SOCKET socket, int32_t request, const int32_t* flag) {
  return call(kFlagOption, {.handle = value_of(socket), .request = request, .flag = flag});
}

void kvax_socket_fd_zero(KVAX_SOCKET_FD_SET* set) { call(kFdZero, {.set = set}); }

void kvax_socket_fd_set(KVAX_SOCKET socket, KVAX_SOCKET_FD_SET* set) {
  call(kFdSet, {.handle = value_of(socket), .set = set});
}

void kvax_socket_fd_clr(KVAX_SOCKET socket, KVAX_SOCKET_FD_SET* set) {
  call(kFdClear, {.handle = value_of(socket), .set = set});
}

int32_t kvax_socket_fd_isset(KVAX_SOCKET socket, const KVAX_SOCKET_FD_SET* set) {
  return call(kFdIsSet, {.handle = value_of(socket), .set = const_cast<KVAX_SOCKET_FD_SET*>(set)},
              0);
}

int32_t kvax_socket_bsd_select(int32_t count, KVAX_SOCKET_FD_SET* readable,
                               KVAX_SOCKET_FD_SET* writable, KVAX_SOCKET_FD_SET* failed,
                               const KVAX_SOCKET_TIMEVAL* timeout) {
  return call(kSelect, {.count = count,
                        .readable = readable,
                        .writable = writable,
                        .failed = failed,
                        .timeout = timeout});
}

int32_t kvax_socket_bsd_get_host_by_name_2_r_cid(const char* name, int32_t family,
                                                 KVAX_SOCKET_HOSTENT* entry, char* buffer,
                                                 uint32_t size, KVAX_SOCKET_HOSTENT** result,
                                                 int32_t* error, uint8_t cid) {
  return call(kHostByName, {.name = name,
                            .family = family,
                            .entry = entry,
                            .buffer_size = size,
                            .buffer = buffer,
                            .result = result,
                            .error = error,
                            .cid = cid});
}
