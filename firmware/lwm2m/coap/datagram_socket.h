// All that the transport needs from the network: one UDP endpoint, and host names.
#pragma once

#include <cstdint>
#include <optional>

#include "lwm2m/common/address.h"
#include "util/bytes.h"

namespace lwm2m {

inline constexpr size_t kMaxHostLength = 255;

// The secure flag of an address means nothing here.
class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;

  // A local address without a family stands for any address of both families.
  virtual bool open(const Address& local, uint8_t cid) = 0;
  virtual void close() = 0;
  virtual bool set_cid(uint8_t cid) = 0;

  // Does not wait: 0 when there is no datagram. One that is longer than `buffer` is cut.
  virtual size_t receive(util::MutableBytes buffer, Address& sender) = 0;
  virtual bool send(const Address& receiver, util::Bytes datagram) = 0;

  // Both give port 0. The first takes numeric addresses only.
  virtual std::optional<Address> parse_host(const char* text) = 0;
  virtual std::optional<Address> look_up_host(const char* name, Address::Family family,
                                              uint8_t cid) = 0;
};

}  // namespace lwm2m
