/*
 * Registers a hand-made client with a scripted server over loopback UDP, then has the server query
 * the address that the registration came from.
 */
#include "support/lwm2m_server.h"

#include <netinet/in.h>

#include "support/module_test.h"

namespace support {
namespace {

TEST(ScriptedServer, TalksOverUdpToWhoeverItLastHeardFrom) {
  UdpWire client;
  ServerFarm farm(100, [&] {
    const auto packet = client.receive(true);
    if (packet && packet->is_request()) {
      client.send(
          {.code = 205, .payload = packet->path, .type = CoapPacket::kAck, .id = packet->id});
    }
  });
  ScriptedServer& server = farm.add();
  client.aim_at(INADDR_LOOPBACK, std::stoi(server.uri().substr(server.uri().rfind(':') + 1)));

  // The literal is split after \x44 because that escape would otherwise swallow the hexadecimal
  // letter e of "ep=x".
  client.send_datagram(
      "\x40\x02\x12\x34\xB2rd\x44"
      "ep=x\xFF</3/0>");
  EXPECT_EQ(server.await("POST /rd?ep=x").value().payload, "</3/0>");
  EXPECT_EQ(server.get("/3/0/1").payload, "/3/0/1");
}

}  // namespace
}  // namespace support
