// The transport's UDP endpoint on a data context: a socket for each address family it listens on.
#pragma once

#include "kvax/socket.h"
#include "lwm2m/coap/datagram_socket.h"

namespace lwm2m {

class UdpSocket final : public DatagramSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket() override { close(); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool open(const Address& local, uint8_t cid) override;
  void close() override;
  bool set_cid(uint8_t cid) override;

  size_t receive(util::MutableBytes buffer, Address& sender) override;
  bool send(const Address& receiver, util::Bytes datagram) override;

  std::optional<Address> parse_host(const char* text) override;
  std::optional<Address> look_up_host(const char* name, Address::Family family,
                                      uint8_t cid) override;

 private:
  KVAX_SOCKET ipv4_ = KVAX_SOCKET_INVALID;
  KVAX_SOCKET ipv6_ = KVAX_SOCKET_INVALID;
};

}  // namespace lwm2m
