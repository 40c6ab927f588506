// What the DTLS engine needs from its user. The engine never touches a socket and keeps no PSK.
#pragma once

#include "lwm2m/dtls/alert.h"
#include "util/bytes.h"

namespace lwm2m::dtls {

// No call may change the context that it came from.
class Handler {
 public:
  // One record, as one datagram. False when it did not leave.
  virtual bool write(util::Bytes record) = 0;
  // The content of one authentic application record.
  virtual void read(util::Bytes data) = 0;
  virtual void on_connected() = 0;

  // A client's identity, which is also the hint that a server gives.
  virtual Failure psk_identity(util::ByteWriter& identity) = 0;
  virtual Failure psk_key(util::Bytes identity, util::ByteWriter& key) = 0;

 protected:
  ~Handler() = default;
};

}  // namespace lwm2m::dtls
