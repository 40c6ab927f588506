// For unit tests that need the network: a context that is up, and a UDP peer on the host.
#pragma once

#include <string>

#include "kvax/pdp.h"
#include "platform/linux/net/host_address.h"
#include "support/module_test.h"

namespace kvax::testing {

inline bool is_up(uint8_t cid) {
  uint8_t status = 0;
  return kvax_pdp_get_status(nullptr, cid, &status) == KVAX_SUCCESS && status == 1;
}

inline void bring_up(uint8_t cid, uint8_t ip_type = KVAX_PDP_IPV4V6) {
  ASSERT_EQ(kvax_pdp_activate(nullptr, cid, "test", nullptr, nullptr, ip_type), KVAX_SUCCESS);
  ASSERT_TRUE(support::eventually([cid] { return is_up(cid); }));
}

// The IPv4 address that the cid's calls get.
inline std::string address_of(uint8_t cid) {
  const std::string both = support::control("data address " + std::to_string(cid));
  return both.substr(0, both.find(' '));
}

// A socket of the host on a free port of 127.0.0.1.
class UdpPeer {
 public:
  UdpPeer() {
    namespace host = platform::host;
    EXPECT_TRUE(host::bind_host_socket(fd_.get(), {host::localhost(platform::net::Family::kIpv4)}));
    host::HostAddress own;
    getsockname(fd_.get(), own.get(), &own.size);
    port_ = own.endpoint().port;
  }

  uint16_t port() const { return port_; }
  // Makes this the other end of the cid's non-IP and raw packets.
  void serve(uint8_t cid) const {
    support::control("data peer " + std::to_string(cid) + " 127.0.0.1 " + std::to_string(port_));
  }

  // Empty when nothing comes in time.
  std::string receive(platform::Micros timeout = platform::kMicrosPerSecond) {
    char bytes[2048];
    platform::host::wait_for_fd(fd_.get(), POLLIN, timeout);
    sender_ = {};
    const auto size = recvfrom(fd_.get(), bytes, sizeof bytes, 0, sender_.get(), &sender_.size);
    return {bytes, size > 0 ? static_cast<size_t>(size) : 0};
  }
  platform::net::Endpoint sender() const { return sender_.endpoint(); }

  void send(std::string_view bytes, const platform::net::Endpoint& to) const {
    platform::host::HostAddress address(to);
    EXPECT_GE(sendto(fd_.get(), bytes.data(), bytes.size(), 0, address.get(), address.size), 0);
  }
  void reply(std::string_view bytes) const { send(bytes, sender()); }

 private:
  platform::host::UniqueFd fd_ =
      platform::host::open_host_socket(platform::net::Family::kIpv4, SOCK_DGRAM);
  uint16_t port_;
  platform::host::HostAddress sender_;
};

}  // namespace kvax::testing
