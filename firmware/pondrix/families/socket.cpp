// Family 5: a program's sockets. Its handle values pair with the firmware's sockets; a value that
// was never paired stands for socket 0, which no call takes. Pointers come from the program: the
// optional ones may be null, and a required one that is null fails the call.

#include "records/socket.h"

#include "kvax/socket/errors.h"
#include "pondrix/families/families.h"

namespace pondrix {
namespace {

using namespace kvax::rm::socket;

constexpr KVAX_SOCKET kUnmapped = 0;
constexpr int32_t kFailure = -1;

KVAX_SOCKET socket_of(const Call& call, kvax::rm::HandleValue value) {
  const auto socket = call.object<KVAX_SOCKET>(value);
  return socket == KVAX_SOCKET_INVALID ? kUnmapped : socket;
}

int32_t refuse_argument() { return kvax::socket::refuse(KVAX_SOCKET_EINVAL); }

// The call's result; a new socket is paired with the value that the program chose for it.
int32_t pair(const Call& call, kvax::rm::HandleValue value, KVAX_SOCKET socket) {
  if (socket == KVAX_SOCKET_INVALID) return kFailure;
  return call.map<kvax_socket_bsd_close>(value, socket) ? socket : kFailure;
}

int32_t open_socket(Call& call, Open& request) {
  return pair(call, request.handle,
              kvax_socket_bsd_socket(request.family, request.type, request.protocol));
}

int32_t accept(Call& call, Accept& request) {
  const KVAX_SOCKET accepted = kvax_socket_bsd_accept(socket_of(call, request.listener),
                                                      request.address, request.length_pointer);
  if (request.length_pointer) request.length = *request.length_pointer;
  return pair(call, request.handle, accepted);
}

int32_t close_socket(Call& call, kvax::rm::HandleRequest& request) {
  const int32_t result = kvax_socket_bsd_close(socket_of(call, request.handle));
  if (result == 0) call.unmap(request.handle);
  return result;
}

template <auto Function>
int32_t name(Call& call, Name& request) {
  const int32_t result =
      Function(socket_of(call, request.handle), request.address, request.length_pointer);
  if (request.length_pointer) request.length = *request.length_pointer;
  return result;
}

int32_t receive_from(Call& call, ReceiveFrom& request) {
  const int32_t result =
      kvax_socket_bsd_recv_from(socket_of(call, request.handle), request.data, request.count,
                                request.flags, request.address, request.length_pointer);
  if (request.length_pointer) request.length = *request.length_pointer;
  return result;
}

int32_t get_option(Call& call, GetOption& request) {
  if (!request.value || !request.length) return refuse_argument();
  return kvax_socket_bsd_get_sock_opt(socket_of(call, request.handle), request.level,
                                      request.option, request.value, request.length);
}

int32_t set_option(Call& call, SetOption& request) {
  if (!request.value && request.length != 0) return refuse_argument();
  return kvax_socket_bsd_set_sock_opt(socket_of(call, request.handle), request.level,
                                      request.option, request.value, request.length);
}

int32_t host_by_name(Call&, HostByName& request) {
  if (!request.name || !request.entry || !request.buffer || !request.result) return kFailure;
  return kvax_socket_bsd_get_host_by_name_2_r_cid(request.name, request.family, request.entry,
                                                  request.buffer, request.buffer_size,
                                                  request.result, request.error, request.cid);
}

// Descriptor sets: no call without one.
std::optional<int32_t> zero(Call&, FdSet& request) {
  if (request.set) kvax_socket_fd_zero(request.set);
  return std::nullopt;
}

template <void (*Function)(KVAX_SOCKET, KVAX_SOCKET_FD_SET*)>
std::optional<int32_t> change_set(Call& call, FdSet& request) {
  if (request.set) Function(socket_of(call, request.handle), request.set);
  return std::nullopt;
}

int32_t is_set(Call& call, FdSet& request) {
  return request.set ? kvax_socket_fd_isset(socket_of(call, request.handle), request.set) : 0;
}

constexpr Subfamily kvax_socket_dispatcher_req_priv[] = {
    serve<open_socket>(kSocket),
    serve(kBind,
          [](Call& call, Address& request) {
            return kvax_socket_bsd_bind(socket_of(call, request.handle), request.address,
                                        request.length);
          }),
    serve(kConnect,
          [](Call& call, Address& request) {
            return kvax_socket_bsd_connect(socket_of(call, request.handle), request.address,
                                           request.length);
          }),
    serve(kListen,
          [](Call& call, Listen& request) {
            return kvax_socket_bsd_listen(socket_of(call, request.handle), request.backlog);
          }),
    serve<accept>(kAccept),
    serve<close_socket>(kClose),
    serve<name<kvax_socket_bsd_get_peer_name>>(kPeerName),
    serve<name<kvax_socket_bsd_get_sock_name>>(kSockName),
    serve(kReceive,
          [](Call& call, Receive& request) {
            return kvax_socket_bsd_recv(socket_of(call, request.handle), request.data,
                                        request.count, request.flags);
          }),
    serve<receive_from>(kReceiveFrom),
    serve(kSend,
          [](Call& call, Send& request) {
            return kvax_socket_bsd_send(socket_of(call, request.handle), request.data,
                                        request.count, request.flags);
          }),
    serve(kSendTo,
          [](Call& call, SendTo& request) {
            return kvax_socket_bsd_send_to(socket_of(call, request.handle), request.data,
                                           request.count, request.flags, request.address,
                                           request.length);
          }),
    serve<get_option>(kGetOption),
    serve<set_option>(kSetOption),
    serve(kFlagOption,
          [](Call& call, FlagOption& request) {
            return kvax_socket_set_flag_opt(socket_of(call, request.handle), request.request,
                                            request.flag);
          }),
    serve(kSelect,
          [](Call&, Select& request) {
            return kvax_socket_bsd_select(request.count, request.readable, request.writable,
                                          request.failed, request.timeout);
          }),
    serve<zero>(kFdZero),
    serve<change_set<kvax_socket_fd_set>>(kFdSet),
    serve<change_set<kvax_socket_fd_clr>>(kFdClear),
    serve<is_set>(kFdIsSet),
    serve(kErrno, [](Call&, kvax::rm::HandleRequest&) { return kvax_socket_errno(); }),
    serve(kAddressToText,
          [](Call&, AddressText& request) {
            request.text = const_cast<char*>(kvax_socket_bsd_inet_ntop(
                request.family, request.address, request.text, request.text_size));
            return 0;
          }),
    serve(kTextToAddress,
          [](Call&, AddressText& request) {
            return kvax_socket_bsd_inet_addr(request.family, request.text, request.address);
          }),
    serve<host_by_name>(kHostByName),
    serve(kSetCid,
          [](Call& call, SetCid& request) {
            return kvax_socket_set_cid(socket_of(call, request.handle), request.cid);
          }),
    unserved(kUnused),
};

}  // namespace

constexpr Family kSocketFamily{KVAX_RM_FAMILY_SOCKET, kvax_socket_dispatcher_req_priv};

}  // namespace pondrix
