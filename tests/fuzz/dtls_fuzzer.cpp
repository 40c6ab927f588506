// Takes an honest handshake as far as the first byte says, then gives the rest of the input to both
// ends. It knows no key, so none of it may be delivered.
#include <cstdlib>

#include "lwm2m/dtls/test_support.h"
#include "support/module.h"

namespace lwm2m::testing {
namespace {

constexpr int kFlightsOfAHandshake = 6;

void forge(int flights, std::string_view datagram) {
  DtlsEnd client, server;
  client.send("");
  for (int flight = 0; flight < flights; ++flight) {
    flight % 2 == 0 ? client.pass_to(server) : server.pass_to(client);
  }
  client.receive(datagram);
  server.receive(datagram);
  settle(client, server);
  if (!client.delivered.empty() || !server.delivered.empty()) std::abort();
}

}  // namespace
}  // namespace lwm2m::testing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  util::ByteReader in({data, size});
  const int flights = in.u8().value_or(0) % (lwm2m::testing::kFlightsOfAHandshake + 1);
  support::run_in_module([&] {
    const size_t available = kvax::heap_usage().available;
    lwm2m::testing::forge(flights, util::as_text(in.rest()));
    if (kvax::heap_usage().available != available) std::abort();
  });
  return 0;
}
