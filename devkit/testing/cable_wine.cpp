// A Windows program cannot make a pty, so cables.py makes it and relays its other side over TCP.
#include <cstdlib>
#include <stdexcept>

#include "devkit/testing/peer.h"
#include "devkit/text.h"

namespace devkit::testing {

Cable make_cable() {
  const char* port = std::getenv("RK_CABLES_PORT");
  os::start_sockets();
  os::Socket relay(os::Socket::Type::kStream);
  if (!port || !relay.connect({kLoopback, static_cast<uint16_t>(to_number(port))})) {
    throw std::runtime_error("run this through cables.py, as ctest does");
  }
  std::string name;
  for (uint8_t byte = 0; relay.receive({&byte, 1}) && byte != '\n';)
    name += static_cast<char>(byte);
  return {name, std::make_unique<SocketPeer>(std::move(relay))};
}

}  // namespace devkit::testing
