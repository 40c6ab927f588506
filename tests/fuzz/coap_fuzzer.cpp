// Gives the CoAP transport its input as a server's datagram. Whatever parses must also survive a
// round trip, and whatever is answered must parse.
#include <cstdlib>

#include "lwm2m/coap/binding.h"
#include "lwm2m/coap/memory_socket.h"
#include "lwm2m/coap/message.h"
#include "support/module.h"

namespace lwm2m {
namespace {

// Answers with the request's own payload, several times over so that it needs blocks.
struct EchoingCore final : TransportListener {
  Response handle_request(const Request& request) override {
    Response response{request.type == RequestType::kPost ? Code::kCreated : Code::kContent,
                      request.content_type};
    for (size_t i = 0; i < request.token.size(); ++i) {
      if (!response.payload.append(request.payload)) std::abort();
    }
    return response;
  }
  void handle_reply(const Reply&) override {}
  bool handle_reset(const Address&, uint16_t) override { return false; }
  std::optional<KnownPeer> find_peer(const Address&) override { return KnownPeer{}; }
  std::optional<Address> server_address(int32_t) override { return std::nullopt; }
};

// Empty for a datagram that does not parse.
std::vector<uint8_t> rewrite(std::vector<uint8_t> datagram) {
  CoapMessage message;
  if (CoapMessage_Parse(message, datagram)) return {};
  std::vector<uint8_t> bytes(CoapMessage_SizeLimit(message));
  bytes.resize(CoapMessage_Serialize(message, bytes));
  if (bytes.empty()) std::abort();
  return bytes;
}

void serve(const std::vector<uint8_t>& datagram) {
  Agent agent;
  EchoingCore core;
  testing::MemorySocket socket;
  CoapBinding binding(agent, socket);
  if (!binding.start("", 0, core)) std::abort();
  socket.incoming.push_back({testing::numeric_address("192.0.2.1", 5683), datagram});
  binding.process();
  for (const auto& answer : socket.sent) {
    if (rewrite(answer.bytes).empty()) std::abort();
  }
}

}  // namespace
}  // namespace lwm2m

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  support::run_in_module([&] {
    const std::vector<uint8_t> datagram(data, data + size);
    const auto rewritten = lwm2m::rewrite(datagram);
    if (lwm2m::rewrite(rewritten) != rewritten) std::abort();
    lwm2m::serve(datagram);
  });
  return 0;
}
