// Where the firmware takes part in the platform's diagnostic service: it sees what the host sends
// before the service unframes it, talks to the host without framing, and sends requests of its own
// to the local dispatcher and to the modem. Every hook runs on the diag task, one at a time.
#pragma once

#include <cstdint>
#include <span>

namespace platform::diag {

using Bytes = std::span<const uint8_t>;

struct Hooks {
  // Each buffer as it was read from the port. True takes it: the service does not unframe it.
  bool (*raw_input)(Bytes bytes) = nullptr;
  // The service has unframed a complete, valid request from the host.
  void (*request_seen)() = nullptr;
  // The local dispatcher's reply to a request of submit_local().
  void (*local_reply)(Bytes reply) = nullptr;
  // A packet from the modem's diag channel. True takes it; otherwise it goes to the host.
  bool (*modem_packet)(Bytes packet) = nullptr;
  // The receive signal that raise_receive_signal() sets.
  void (*receive_signal)() = nullptr;
};

void set_hooks(const Hooks& hooks);

// Each of these queues a copy for the diag task and returns; false when there is no buffer.
// The bytes go to the host as they are, without framing.
bool send_unframed(Bytes bytes);
bool submit_local(Bytes request);
bool send_to_modem(Bytes request);
// From any task: the diag task calls the receive_signal hook.
void raise_receive_signal();

}  // namespace platform::diag
