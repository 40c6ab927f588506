// For tests: a datagram socket whose other end is the test itself.
#pragma once

#include <arpa/inet.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "lwm2m/coap/datagram_socket.h"

namespace lwm2m::testing {

// "192.0.2.1" or "2001:db8::1"; without a family for any other text.
inline Address numeric_address(const char* host, uint16_t port = 0, bool secure = false) {
  Address address{.port = port, .secure = secure};
  if (inet_pton(AF_INET, host, address.host.data()) == 1) {
    // The family is set after the text has parsed, so any text that is neither kind of address
    // comes back without one, and callers test the family to tell.
    address.family = Address::Family::kIpv4;
  } else if (inet_pton(AF_INET6, host, address.host.data()) == 1) {
    address.family = Address::Family::kIpv6;
  }
  return address;
}

// The peer is the sender of an incoming datagram and the receiver of a sent one.
struct Datagram {
  Address peer;
  std::vector<uint8_t> bytes;
};

// A test queues input in `incoming` and inspects `sent` afterwards; both keep their order, oldest
// first.
class MemorySocket : public DatagramSocket {
 public:
  std::deque<Datagram> incoming;
  std::deque<Datagram> sent;
  std::map<std::string, std::string> hosts;  // Names and their numeric addresses.
  bool is_open = false;
  bool refuse_to_send = false;
  uint8_t cid = 0;
  int lookups = 0;

  bool open(const Address&, uint8_t first_cid) override {
    is_open = true;
    return set_cid(first_cid);
  }
  void close() override { is_open = false; }
  bool set_cid(uint8_t new_cid) override {
    cid = new_cid;
    return true;
  }

  size_t receive(util::MutableBytes buffer, Address& sender) override {
    // An empty queue and an empty datagram both give 0. One longer than the buffer is cut, and its
    // tail is gone once it is popped.
    if (incoming.empty()) return 0;
    const size_t length = std::min(buffer.size(), incoming.front().bytes.size());
    std::copy_n(incoming.front().bytes.begin(), length, buffer.begin());
    sender = incoming.front().peer;
    // A socket can't tell whether a sender speaks DTLS; NetworkSocket_Receive() fills this in from
    // what it knows of the peer.
    sender.secure = false;
    incoming.pop_front();
    return length;
  }

  bool send(const Address& receiver, util::Bytes datagram) override {
    if (!is_open || refuse_to_send) return false;
    sent.push_back({receiver, {datagram.begin(), datagram.end()}});
    return true;
  }

  std::optional<Address> parse_host(const char* text) override {
    const Address address = numeric_address(text);
    return address.family == Address::Family::kNone ? std::nullopt : std::optional(address);
  }

  std::optional<Address> look_up_host(const char* name, Address::Family family, uint8_t) override {
    ++lookups;
    // A name that is not in `hosts` is tried as a numeric address itself. The contains() test
    // keeps operator[] from adding an empty entry.
    const Address address = numeric_address(hosts.contains(name) ? hosts[name].c_str() : name);
    return address.family == family ? std::optional(address) : std::nullopt;
  }
};

}  // namespace lwm2m::testing
