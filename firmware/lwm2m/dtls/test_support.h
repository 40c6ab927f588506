// For tests: one end of a DTLS connection whose datagrams the test carries.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lwm2m/dtls/session.h"

namespace lwm2m::testing {

class DtlsEnd final : public DtlsLink {
 public:
  Address remote{.family = Address::Family::kIpv4, .host = {192, 0, 2, 1}, .port = 5684};
  std::string identity = "device";
  std::string key{"se\0cret\n", 8};
  std::vector<std::string> sent;
  std::vector<std::string> delivered;
  DtlsSessions sessions{*this};

  ~DtlsEnd() { DtlsSession_FreeAll(sessions); }

  SendResult send(std::string_view text) {
    return DtlsSession_Encrypt(sessions, remote, util::as_bytes(text));
  }
  void receive(std::string_view datagram) {
    DtlsSession_Decrypt(sessions, remote, util::as_bytes(datagram));
  }
  std::vector<std::string> take_sent() { return std::exchange(sent, {}); }
  void pass_to(DtlsEnd& other) {
    for (const std::string& datagram : take_sent()) other.receive(datagram);
  }

  bool send_record(const Address&, util::Bytes record) override {
    sent.emplace_back(util::as_text(record));
    return true;
  }
  void deliver(const Address&, util::Bytes plain) override {
    delivered.emplace_back(util::as_text(plain));
  }
  Psk find_psk(const Address&) override { return {util::as_bytes(identity), util::as_bytes(key)}; }
};

// Carries datagrams both ways until neither end has any.
inline void settle(DtlsEnd& a, DtlsEnd& b) {
  while (!a.sent.empty() || !b.sent.empty()) {
    a.pass_to(b);
    b.pass_to(a);
  }
}

// Whether a message of the client's gets through, after a handshake if it takes one.
inline bool connect(DtlsEnd& client, DtlsEnd& server) {
  server.delivered.clear();
  if (client.send("hello") == SendResult::kNotYet) {
    settle(client, server);
    client.send("hello");
  }
  client.pass_to(server);
  return std::exchange(server.delivered, {}) == std::vector<std::string>{"hello"};
}

}  // namespace lwm2m::testing
