// The other end of one DTLS connection: its state, its keys, and the sending of records to it.
#pragma once

#include "kvax/os/vector.h"
#include "lwm2m/dtls/handler.h"
#include "lwm2m/dtls/messages.h"
#include "lwm2m/dtls/record.h"
#include "platform/kernel.h"

namespace lwm2m::dtls {

enum class PeerState : uint8_t {
  kInitial = 0,
  kWaitClientKeyExchange = 3,
  kWaitChangeCipherSpec = 5,
  kWaitFinished = 6,
  kClientHelloSent = 8,
  kWaitServerHelloDone = 11,
  kConnected = 12,
};

// What was sent last in a handshake. It is repeated until the whole answer has come.
struct Flight {
  struct Entry {
    RecordType type;
    uint16_t epoch;
    kvax::Buffer content;
  };

  kvax::Vector<Entry> entries;
  platform::Micros due = 0;
  uint8_t repeats = 0;
};

// All that is needed only until the handshake is complete.
struct Handshake {
  struct EarlyMessage {
    uint16_t sequence;
    kvax::Buffer whole;
  };

  Random client_random = {};
  Random server_random = {};
  Transcript transcript;
  uint16_t next_to_send = 0;
  uint16_t next_expected = 0;
  kvax::Vector<EarlyMessage> early;
  kvax::Buffer client_identity;  // Kept by a server from the key exchange to the change of keys.
  SessionKeys keys;
  Flight flight;
  Epoch previous_write;  // A flight can span the change of keys.
  platform::Micros started = platform::uptime_us();
  // The repeats of the flight when an alert in the clear said that the peer gave up, which anyone
  // could have said. The peer's next message shows that it did not.
  std::optional<uint8_t> refused_at_repeat;
};

struct Peer {
  Handler& handler;
  Role role;
  PeerState state = PeerState::kInitial;
  Epoch read = {};
  Epoch write = {};
  kvax::UniquePtr<Handshake> handshake = {};  // In every state but the first and kConnected.

  bool is_connected() const { return state == PeerState::kConnected; }
};

bool DtlsEngine_SendRecord(Handler& handler, Epoch& epoch, RecordType type, util::Bytes content);
void send_alert(Peer& peer, Alert alert);

// These belong to a handshake. A record that does not leave is made good by repeating its flight.
void start_flight(Peer& peer);
void send_message(Peer& peer, MessageBuilder& message);
void send_change_cipher_spec(Peer& peer);
enum class FlightOutcome : uint8_t {
  kGoingOn,
  kUnanswered,  // The last repeat went unanswered.
  kRefused,     // A repeat went unanswered after the peer said in the clear that it gave up.
};
FlightOutcome repeat_flight_if_due(Peer& peer);

inline constexpr uint8_t kChangeCipherSpecContent[] = {1};

}  // namespace lwm2m::dtls
