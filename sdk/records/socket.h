// The records of the socket family. A program's socket is a handle value that the firmware pairs
// with a socket of its own; descriptor sets hold the firmware's sockets.
#pragma once

#include "kvax/socket.h"
#include "records/record.h"

namespace kvax::rm::socket {

struct Open {
  uint16_t size;
  HandleValue handle;
  int32_t family;
  int32_t type;
  int32_t protocol;
};
KVAX_RECORD(Open, 20, handle, 4, family, 8, type, 12, protocol, 16);

// Bind and connect.
struct Address {
  uint16_t size;
  HandleValue handle;
  int32_t length;
  const void* address;
};
KVAX_RECORD(Address, 16, handle, 4, length, 8, address, 12);

struct Listen {
  uint16_t size;
  HandleValue handle;
  int32_t backlog;
};
KVAX_RECORD(Listen, 12, handle, 4, backlog, 8);

// `handle` is the value for the new socket.
struct Accept {
  uint16_t size;
  HandleValue handle;
  HandleValue listener;
  int32_t length;  // The address's full length comes back here too.
  void* address;
  uint32_t reserved;
  int32_t* length_pointer;
};
KVAX_RECORD(Accept, 28, handle, 4, listener, 8, length, 12, address, 16, length_pointer, 24);

struct Name {
  uint16_t size;
  HandleValue handle;
  int32_t length;
  void* address;
  uint32_t reserved;
  int32_t* length_pointer;
};
KVAX_RECORD(Name, 24, handle, 4, length, 8, address, 12, length_pointer, 20);

template <typename Data>
struct Transfer {
  uint16_t size;
  HandleValue handle;
  int32_t count;
  Data* data;
  int32_t flags;
};
using Receive = Transfer<void>;
using Send = Transfer<const void>;
KVAX_RECORD(Receive, 20, handle, 4, count, 8, data, 12, flags, 16);
KVAX_RECORD(Send, 20, handle, 4, count, 8, data, 12, flags, 16);

struct ReceiveFrom {
  uint16_t size;
  HandleValue handle;
  int32_t count;
  void* data;
  int32_t flags;
  int32_t length;
  void* address;
  uint32_t reserved;
  int32_t* length_pointer;
};
KVAX_RECORD(ReceiveFrom, 36, handle, 4, count, 8, data, 12, flags, 16, length, 20, address, 24,
            length_pointer, 32);

struct SendTo {
  uint16_t size;
  HandleValue handle;
  int32_t count;
  const void* data;
  int32_t flags;
  int32_t length;
  const void* address;
};
KVAX_RECORD(SendTo, 28, handle, 4, count, 8, data, 12, flags, 16, length, 20, address, 24);

struct GetOption {
  uint16_t size;
  HandleValue handle;
  int32_t level;
  int32_t option;
  uint32_t reserved;
  void* value;
  uint32_t reserved_2;
  int32_t* length;
};
KVAX_RECORD(GetOption, 32, handle, 4, level, 8, option, 12, value, 20, length, 28);

struct SetOption {
  uint16_t size;
  HandleValue handle;
  int32_t level;
  int32_t option;
  int32_t length;
  const void* value;
};
KVAX_RECORD(SetOption, 24, handle, 4, level, 8, option, 12, length, 16, value, 20);

struct FlagOption {
  uint16_t size;
  HandleValue handle;
  uint32_t reserved;
  int32_t request;
  uint32_t reserved_2;
  const int32_t* flag;
};
KVAX_RECORD(FlagOption, 24, handle, 4, request, 12, flag, 20);

struct Select {
  uint16_t size;
  uint32_t reserved;
  int32_t count;
  uint32_t reserved_2;
  KVAX_SOCKET_FD_SET* readable;
  uint32_t reserved_3;
  KVAX_SOCKET_FD_SET* writable;
  uint32_t reserved_4;
  KVAX_SOCKET_FD_SET* failed;
  uint32_t reserved_5;
  const KVAX_SOCKET_TIMEVAL* timeout;
};
KVAX_RECORD(Select, 44, count, 8, readable, 16, writable, 24, failed, 32, timeout, 40);

struct FdSet {
  uint16_t size;
  HandleValue handle;
  uint32_t reserved;
  KVAX_SOCKET_FD_SET* set;
};
KVAX_RECORD(FdSet, 16, handle, 4, set, 12);

struct HostByName {
  uint16_t size;
  uint32_t reserved;
  const char* name;
  int32_t family;
  uint32_t reserved_2;
  KVAX_SOCKET_HOSTENT* entry;
  uint32_t buffer_size;
  char* buffer;
  uint32_t reserved_3;
  KVAX_SOCKET_HOSTENT** result;
  uint32_t reserved_4;
  int32_t* error;
  uint8_t cid;
};
KVAX_RECORD(HostByName, 49, name, 8, family, 12, entry, 20, buffer_size, 24, buffer, 28, result, 36,
            error, 44, cid, 48);

struct SetCid {
  uint16_t size;
  HandleValue handle;
  uint32_t reserved;
  uint8_t cid;
};
KVAX_RECORD(SetCid, 13, handle, 4, cid, 12);

// Addresses as text, in both directions.
struct AddressText {
  uint16_t size;
  int32_t family;
  uint32_t reserved;
  void* address;
  uint32_t text_size;
  char* text;  // inet_ntop: null comes back when the room was too small.
};
KVAX_RECORD(AddressText, 24, family, 4, address, 12, text_size, 16, text, 20);

using SocketResponse = Response<int32_t, 8>;

template <typename Request>
using Op = Operation<KVAX_RM_FAMILY_SOCKET, Request, SocketResponse>;

inline constexpr Op<Open> kSocket{0};
inline constexpr Op<Address> kBind{1};
inline constexpr Op<Address> kConnect{2};
inline constexpr Op<Listen> kListen{3};
inline constexpr Op<Accept> kAccept{4};
inline constexpr Op<HandleRequest> kClose{5};
inline constexpr Op<Name> kPeerName{6};
inline constexpr Op<Name> kSockName{7};
inline constexpr Op<Receive> kReceive{8};
inline constexpr Op<ReceiveFrom> kReceiveFrom{9};
inline constexpr Op<Send> kSend{10};
inline constexpr Op<SendTo> kSendTo{11};
inline constexpr Op<GetOption> kGetOption{12};
inline constexpr Op<SetOption> kSetOption{13};
inline constexpr Op<FlagOption> kFlagOption{14};
inline constexpr Op<Select> kSelect{15};
inline constexpr Op<FdSet> kFdZero{16};
inline constexpr Op<FdSet> kFdSet{17};
inline constexpr Op<FdSet> kFdClear{18};
inline constexpr Op<FdSet> kFdIsSet{19};
inline constexpr Op<HandleRequest> kErrno{20};
inline constexpr Op<AddressText> kAddressToText{25};
inline constexpr Op<AddressText> kTextToAddress{26};
inline constexpr Op<HostByName> kHostByName{27};
inline constexpr Op<SetCid> kSetCid{28};
inline constexpr Op<BlankRequest<8>> kUnused{29};

}  // namespace kvax::rm::socket
