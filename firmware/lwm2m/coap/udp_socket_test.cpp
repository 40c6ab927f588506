#include "lwm2m/coap/udp_socket.h"

#include "kvax/pdp/testing.h"
#include "lwm2m/coap/memory_socket.h"

namespace lwm2m::testing {
namespace {

using kvax::testing::address_of;
using kvax::testing::bring_up;

std::string host_of(const platform::net::Endpoint& endpoint) {
  char text[platform::net::kMaxAddressText];
  endpoint.ip.format(text);
  return text;
}

TEST(UdpSocket, TalksThroughTheContextThatItIsMovedTo) {
  kvax::testing::UdpPeer peer;
  const Address server = numeric_address("127.0.0.1", peer.port());
  UdpSocket socket;
  ASSERT_TRUE(socket.open({}, 1)) << "a context that is down is no reason to fail";
  // Context 1 is still down, so moving and sending fail although the sockets are open.
  EXPECT_FALSE(socket.set_cid(1));
  EXPECT_FALSE(socket.send(server, util::as_bytes("too early")));

  // One socket serves both rounds without being reopened; the source address that the peer sees
  // shows that the move took effect.
  for (const uint8_t cid : {1, 2}) {
    bring_up(cid);
    EXPECT_TRUE(socket.set_cid(cid));
    EXPECT_TRUE(socket.send(server, util::as_bytes("ping")));
    EXPECT_EQ(peer.receive(), "ping");
    EXPECT_EQ(host_of(peer.sender()), address_of(cid));

    // Shorter than the reply of 13 bytes on purpose: the datagram is cut to "pong", and the second
    // round's empty receive shows that the rest is not delivered later.
    std::array<uint8_t, 4> buffer;
    Address sender;
    EXPECT_EQ(socket.receive(buffer, sender), 0u);
    peer.reply("pong and more");
    EXPECT_TRUE(support::eventually([&] { return socket.receive(buffer, sender) == 4; }));
    EXPECT_EQ(util::as_text(buffer), "pong");
    EXPECT_EQ(sender, server);
  }
}

TEST(UdpSocket, ReadsAddressesOfBothFamilies) {
  UdpSocket socket;
  EXPECT_EQ(socket.parse_host("0.0.0.0"), numeric_address("0.0.0.0"));
  EXPECT_EQ(socket.parse_host("2001:db8::1"), numeric_address("2001:db8::1"));
  EXPECT_EQ(socket.parse_host("host.test"), std::nullopt);
  EXPECT_EQ(socket.look_up_host("2001:db8::1", Address::Family::kIpv6, 1),
            numeric_address("2001:db8::1"));
  EXPECT_EQ(socket.look_up_host("host.test", Address::Family::kIpv4, 1), std::nullopt);
}

}  // namespace
}  // namespace lwm2m::testing
