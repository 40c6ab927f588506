// DTLS 1.2 with TLS_PSK_WITH_AES_128_CCM_8. A context serves one remote address, as a client or,
// when a ClientHello comes from there, as a server.
#pragma once

#include "lwm2m/dtls/peer.h"

namespace lwm2m::dtls {

struct Context {
  explicit Context(Handler& user);

  Handler& handler;
  // Drawn anew for each context, which ties a cookie to the address that it was sent to.
  Secret<12> cookie_secret;
  std::optional<Peer> peer;
  // A handshake that a ClientHello from the peer's address began while `peer` is connected. The
  // connection goes on until this one's Finished has been verified (RFC 6347, 4.2.8): anyone can
  // start a handshake from that address, and it may stall.
  std::optional<Peer> candidate;
  // Alerts that were malformed or ended a connection, since the last application data.
  uint32_t alert_count = 0;

  bool is_connected() const { return peer && peer->is_connected(); }
};

enum class Outcome : int8_t {
  kHandled = 0,
  kAlerted = -1,
  kNoPeer = 10,
  kChangeCipherSpecFailed = 42,
  kHandshakeFailed = 50,
  kDecryptionFailed = 51,
  kTooManyAlerts = 90,
};

// Sends a ClientHello, unless a handshake is under way already.
void DtlsEngine_Connect(Context& context);

// False unless the data left, which needs a connected peer.
bool DtlsEngine_Write(Context& context, util::Bytes data);

// Takes the records of a datagram in turn, up to the first that is malformed or fails.
Outcome dtls_handle_message(Context& context, util::Bytes datagram);

// Repeats flights that are due, and gives up handshakes that have taken too long.
void DtlsEngine_CheckRetransmit(Context& context);

// Sends the peer, if there is one, a close_notify and forgets it.
void DtlsEngine_ResetPeer(Context& context);

}  // namespace lwm2m::dtls
