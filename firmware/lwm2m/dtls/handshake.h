// The DTLS handshake with a pre-shared key, in both roles. After a failure the peer is of no use.
#pragma once

#include "lwm2m/dtls/peer.h"

namespace lwm2m::dtls {

// For a new peer in the client role, or any that is connected.
Failure start_as_client(Peer& peer);

// For a new peer in the server role. The hello has shown the right cookie and is acceptable.
Failure start_as_server(Peer& peer, const Message& message, const ClientHello& hello);

// Takes messages in any order and handles them in theirs.
Failure handle_handshake_message(Peer& peer, const Message& message);

Failure handle_change_cipher_spec(Peer& peer, util::Bytes content);

}  // namespace lwm2m::dtls
