// The records of the ssl family. Contexts, configurations and connections are handle values of
// the program's, which the firmware pairs with its own objects of each kind.
#pragma once

#include "kvax/ssl.h"
#include "records/record.h"

namespace kvax::rm::ssl {

struct Config {
  uint16_t size;
  HandleValue handle;
  uint32_t mode;
  const uint8_t* ciphers;
  uint32_t count;
  int32_t* error;
};
KVAX_RECORD(Config, 24, handle, 4, mode, 8, ciphers, 12, count, 16, error, 20);

// `handle` is the value for the connection.
struct SecureSocket {
  uint16_t size;
  HandleValue handle;
  HandleValue config;
  HandleValue context;
  HandleValue socket;  // Of the socket family.
  int32_t* error;
};
KVAX_RECORD(SecureSocket, 24, handle, 4, config, 8, context, 12, socket, 16, error, 20);

template <typename Data>
struct Transfer {
  uint16_t size;
  HandleValue handle;
  uint32_t count;
  Data* data;
};
using Read = Transfer<void>;
using Write = Transfer<const void>;
KVAX_RECORD(Read, 16, handle, 4, count, 8, data, 12);
KVAX_RECORD(Write, 16, handle, 4, count, 8, data, 12);

struct CertStore {
  uint16_t size;
  uint32_t reserved;
  const char* name;
  const KVAX_SSL_CERT_INFO* info;
};
KVAX_RECORD(CertStore, 16, name, 8, info, 12);

// The handle is the context's; delete does not use it.
struct Cert {
  uint16_t size;
  HandleValue handle;
  const char* name;
  uint16_t reserved;
  uint8_t type;
};
KVAX_RECORD(Cert, 15, handle, 4, name, 8, type, 14);

struct HostName {
  uint16_t size;
  HandleValue handle;  // The configuration's.
  const char* name;
};
KVAX_RECORD(HostName, 12, handle, 4, name, 8);

using SslResponse = Response<int32_t, 8>;

template <typename Request>
using Op = Operation<KVAX_RM_FAMILY_SSL, Request, SslResponse>;

inline constexpr Op<HandleRequest> kCreateContext{0};
inline constexpr Op<Config> kCreateConfig{1};
inline constexpr Op<SecureSocket> kSecureSocket{2};
inline constexpr Op<HandleRequest> kConnect{3};
inline constexpr Op<Write> kWrite{4};
inline constexpr Op<Read> kRead{5};
inline constexpr Op<HandleRequest> kShutdown{6};
inline constexpr Op<HandleRequest> kDeleteContext{7};
inline constexpr Op<HandleRequest> kDeleteConfig{8};
inline constexpr Op<CertStore> kCertStore{9};
inline constexpr Op<Cert> kCertLoad{10};
inline constexpr Op<Cert> kCertDelete{11};
inline constexpr Op<BlankRequest<8>> kUnused{12};
inline constexpr Op<HostName> kSetHostName{13};

}  // namespace kvax::rm::ssl
