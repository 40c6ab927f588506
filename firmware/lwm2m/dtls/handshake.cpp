// Runs the PSK handshake as a state machine driven by a table. A start function creates the
// Handshake and sends the first messages; after that, handle_handshake_message drops repeats,
// holds early messages and passes the one that is due to advance. That finds the row for the state
// and message type, runs its action and changes the state, and catch_up then does the same for
// held messages. ChangeCipherSpec is not a handshake message, so it has an entry point of its own.
// Transcript, randoms and keys live in the Handshake, which is dropped once the peer is connected.
#define LWM2M_LOG_SOURCE "dtls"

#include "lwm2m/dtls/handshake.h"

#include <algorithm>

#include "lwm2m/common/log.h"

namespace lwm2m::dtls {
namespace {

// No flight is this long. The limit keeps forged messages from filling the heap.
constexpr size_t kMaxEarlyMessages = 8;

constexpr Alert kInternalError = fatal(AlertCode::kInternalError);

using IdentityBuffer = std::array<uint8_t, kMaxIdentityLength>;

// ---- Both roles

Failure derive_keys(Peer& peer, util::Bytes identity) {
  // Both randoms must be in the handshake by now: the client comes here on the ServerHelloDone,
  // the server on the ChangeCipherSpec. The PSK stays in this buffer for the derivation and is
  // wiped on return.
  Secret<kMaxPskLength> buffer;
  util::ByteWriter psk(buffer);
  if (const Failure failure = peer.handler.psk_key(identity, psk)) {
    LWM2M_ERROR("no psk key for session available\n");
    return failure;
  }
  Handshake& handshake = *peer.handshake;
  if (!calculate_key_block(psk.written(), handshake.client_random, handshake.server_random,
                           handshake.keys)) {
    return kInternalError;
  }
  return kNoFailure;
}

// The verify data is worked out first, so a failure there sends nothing, and the transcript does
// not hold this Finished yet. The ChangeCipherSpec has to go ahead, because the Finished is the
// first message under the new keys.
Failure send_finished(Peer& peer) {
  VerifyData data;
  if (!calculate_verify_data(peer.handshake->keys, peer.role, peer.handshake->transcript, data)) {
    return kInternalError;
  }
  send_change_cipher_spec(peer);
  MessageBuilder finished(HandshakeType::kFinished);
  finished.body().bytes(data);
  send_message(peer, finished);
  return kNoFailure;
}

// The client has sent its own Finished before this one comes, so a match completes its handshake.
// The server still owes one, and that must cover the client's, hence the add before send_finished.
Failure on_finished(Peer& peer, const Message& message) {
  Handshake& handshake = *peer.handshake;
  VerifyData expected;
  // A body of 11 bytes ends in decode_error here, one of 13 in handshake_failure below, since
  // equal_secrets also compares the sizes.
  if (message.body.size() < expected.size()) return fatal(AlertCode::kDecodeError);
  if (!calculate_verify_data(handshake.keys, opposite(peer.role), handshake.transcript, expected)) {
    return kInternalError;
  }
  if (!equal_secrets(message.body, expected)) return fatal(AlertCode::kHandshakeFailure);
  if (peer.role == Role::kClient) return kNoFailure;
  handshake.transcript.add(message.whole);
  return send_finished(peer);
}

// ---- Client

// Only the last hello counts for the transcript.
void send_client_hello(Peer& peer, util::Bytes cookie) {
  LWM2M_DEBUG("clear MAC\n");
  peer.handshake->transcript.restart();
  MessageBuilder hello(HandshakeType::kClientHello);
  write_client_hello(hello.body(), peer.handshake->client_random, cookie);
  start_flight(peer);
  send_message(peer, hello);
}

// The request is in the transcript when this runs, and the restart in send_client_hello takes it
// out again together with the first hello. The state stays the same, so a ServerHello or another
// request may follow.
Failure on_hello_verify_request(Peer& peer, const Message& message) {
  util::Bytes cookie;
  if (const Failure failure = parse_hello_verify_request(message.body, cookie)) return failure;
  send_client_hello(peer, cookie);
  return kNoFailure;
}

// Keeps the server's random, which derive_keys needs later. Version, cipher and extensions are
// judged by the parser.
Failure on_server_hello(Peer& peer, const Message& message) {
  return parse_server_hello(message.body, peer.handshake->server_random);
}

// The client has one identity for each server, so the hint is only of interest to the log.
Failure on_server_key_exchange(Peer&, const Message& message) {
  util::Bytes hint;
  if (const Failure failure = parse_server_key_exchange(message.body, hint)) return failure;
  // The hint has no terminating zero, so the precision must bound what is printed.
  LWM2M_DEBUG("got psk_identity_hint: '%.*s'\n", static_cast<int>(hint.size()),
              util::as_text(hint).data());
  return kNoFailure;
}

// With a PSK there is no certificate to offer, so the request ends the handshake and the target
// state of its row is not reached.
Failure on_certificate_request(Peer&, const Message&) {
  return fatal(AlertCode::kHandshakeFailure);
}

// Identity and keys are obtained before the flight starts, so a missing credential does not leave
// half a flight behind. The flight is ClientKeyExchange, ChangeCipherSpec and Finished.
Failure on_server_hello_done(Peer& peer, const Message&) {
  IdentityBuffer buffer;
  util::ByteWriter identity(buffer);
  if (const Failure failure = peer.handler.psk_identity(identity)) {
    LWM2M_ERROR("no psk identity set in kx\n");
    return failure;
  }
  if (const Failure failure = derive_keys(peer, identity.written())) return failure;
  MessageBuilder key_exchange(HandshakeType::kClientKeyExchange);
  write_identity(key_exchange.body(), identity.written());
  start_flight(peer);
  send_message(peer, key_exchange);
  return send_finished(peer);
}

// ---- Server

void send_hint(Peer& peer) {
  IdentityBuffer buffer;
  util::ByteWriter hint(buffer);
  // PSK suites make the hint optional: without an identity the ServerKeyExchange is left out, and
  // ServerHelloDone comes right after ServerHello.
  if (peer.handler.psk_identity(hint)) return;
  MessageBuilder key_exchange(HandshakeType::kServerKeyExchange);
  write_identity(key_exchange.body(), hint.written());
  send_message(peer, key_exchange);
}

Failure on_client_key_exchange(Peer& peer, const Message& message) {
  util::Bytes identity;
  if (const Failure failure = parse_client_key_exchange(message.body, identity)) return failure;
  // The identity is a view into the message, but the key is looked up when the ChangeCipherSpec
  // comes, so it has to be copied.
  if (!peer.handshake->client_identity.assign(identity)) return kInternalError;
  return kNoFailure;
}

// ---- The state machine

struct Transition {
  PeerState from;
  HandshakeType message;
  Failure (*action)(Peer&, const Message&);
  PeerState to;
};

using enum PeerState;

// A pair of state and message without a row is refused as unexpected. Rows that lead back to their
// own state make a message optional: ServerHelloDone is taken with or without a ServerKeyExchange
// before it. No row leads to kWaitFinished, which handle_change_cipher_spec sets, so a Finished
// that comes without a ChangeCipherSpec is refused.
constexpr Transition kTransitions[] = {
    {kClientHelloSent, HandshakeType::kHelloVerifyRequest, on_hello_verify_request,
     kClientHelloSent},
    {kClientHelloSent, HandshakeType::kServerHello, on_server_hello, kWaitServerHelloDone},
    {kWaitServerHelloDone, HandshakeType::kServerKeyExchange, on_server_key_exchange,
     kWaitServerHelloDone},
    {kWaitServerHelloDone, HandshakeType::kCertificateRequest, on_certificate_request,
     kWaitServerHelloDone},
    {kWaitServerHelloDone, HandshakeType::kServerHelloDone, on_server_hello_done,
     kWaitChangeCipherSpec},
    {kWaitClientKeyExchange, HandshakeType::kClientKeyExchange, on_client_key_exchange,
     kWaitChangeCipherSpec},
    {kWaitFinished, HandshakeType::kFinished, on_finished, kConnected},
};

// Expects the message that is due by its sequence. It enters the transcript before the action
// runs, because the action may send a Finished that has to cover it, as on_server_hello_done does.
Failure advance(Peer& peer, const Message& message) {
  const int type = static_cast<int>(message.type);
  LWM2M_DEBUG("handle handshake packet of type: %s (%i)\n", name_of(message.type), type);
  const Transition* transition = std::ranges::find_if(kTransitions, [&](const Transition& row) {
    return row.from == peer.state && row.message == message.type;
  });
  if (transition == std::end(kTransitions)) {
    LWM2M_ERROR("unhandled message %d\n", type);
    return fatal(AlertCode::kUnexpectedMessage);
  }
  // A Finished vouches for what came before it.
  if (message.type != HandshakeType::kFinished) peer.handshake->transcript.add(message.whole);
  if (const Failure failure = transition->action(peer, message)) return failure;

  // Reached on success alone, so a failed action leaves both the count and the state as they were.
  ++peer.handshake->next_expected;
  peer.handshake->refused_at_repeat.reset();
  peer.state = transition->to;
  if (peer.is_connected()) {
    LWM2M_INFO("Handshake complete\n");
    // The handshake goes before the handler is told, and its absence is what ends the loop in
    // catch_up.
    peer.handshake.reset();
    peer.handler.on_connected();
  }
  return kNoFailure;
}

Handshake::EarlyMessage* find_early(Handshake& handshake, uint16_t sequence) {
  return handshake.early.find_if([&](const auto& held) { return held.sequence == sequence; });
}

// A message that cannot be held is dropped with a warning, which is no failure: the sender repeats
// a flight that gets no answer.
void hold_for_later(Handshake& handshake, const Message& message) {
  Handshake::EarlyMessage held{message.sequence, {}};
  if (find_early(handshake, message.sequence)) {
    LWM2M_WARNING("a packet with this sequence number is already stored\n");
  } else if (message.whole.size() > kMaxDtlsRecordSize) {
    LWM2M_WARNING("the packet is too big to buffer for reoder\n");
  } else if (handshake.early.size() == kMaxEarlyMessages || !held.whole.assign(message.whole)) {
    LWM2M_WARNING("no space in reoder buffer\n");
  } else if (!handshake.early.push_back(std::move(held))) {
    LWM2M_WARNING("cannot add packet to reoder buffer\n");
  } else {
    LWM2M_INFO("Added packet for reordering\n");
  }
}

// With 4 and 5 held, the arrival of 3 lets all three through in order. The handshake is tested in
// each round because a Finished removes it.
Failure catch_up(Peer& peer) {
  while (peer.handshake) {
    auto* held = find_early(*peer.handshake, peer.handshake->next_expected);
    if (!held) break;
    // Moved out first, since the erase destroys the entry, and kept alive here while advance reads
    // the message that points into it.
    const kvax::Buffer whole = std::move(held->whole);
    peer.handshake->early.erase(held);
    util::ByteReader in(whole);
    if (const Failure failure = advance(peer, *parse_message(in))) return failure;
  }
  return kNoFailure;
}

Failure handle_while_connected(Peer& peer, const Message& message) {
  if (message.type != HandshakeType::kHelloRequest) {
    LWM2M_WARNING("ignore unexpected handshake message\n");
    return kNoFailure;
  }
  if (const Failure failure = start_as_client(peer)) return failure;
  // The server's numbers go on from its request: after a HelloRequest with 0, its next message has
  // 1. This must follow start_as_client, which replaces the Handshake.
  peer.handshake->next_expected = static_cast<uint16_t>(message.sequence + 1);
  return kNoFailure;
}

}  // namespace

Failure start_as_client(Peer& peer) {
  peer.handshake = kvax::try_make_unique<Handshake>();
  if (!peer.handshake) return kInternalError;
  peer.role = Role::kClient;
  peer.state = kClientHelloSent;
  // Drawn once for each handshake, so the hello that returns a cookie repeats the same random, as
  // RFC 6347 requires.
  peer.handshake->client_random = make_random();
  send_client_hello(peer, {});
  return kNoFailure;
}

// The hello does not pass through the table, so its random, its sequence number and its place at
// the start of the transcript are seen to here.
Failure start_as_server(Peer& peer, const Message& message, const ClientHello& hello) {
  peer.handshake = kvax::try_make_unique<Handshake>();
  if (!peer.handshake) return kInternalError;
  peer.state = kWaitClientKeyExchange;
  Handshake& handshake = *peer.handshake;
  handshake.client_random = hello.random;
  handshake.server_random = make_random();
  // The reply takes the number of the hello: one with sequence 1 is answered by a ServerHello with
  // 1, and the ClientKeyExchange is awaited with 2.
  handshake.next_to_send = message.sequence;
  handshake.next_expected = static_cast<uint16_t>(message.sequence + 1);
  handshake.transcript.add(message.whole);

  start_flight(peer);
  MessageBuilder server_hello(HandshakeType::kServerHello);
  write_server_hello(server_hello.body(), handshake.server_random,
                     asks_for_renegotiation_info(hello));
  send_message(peer, server_hello);
  send_hint(peer);
  MessageBuilder done(HandshakeType::kServerHelloDone);
  send_message(peer, done);
  return kNoFailure;
}

Failure handle_handshake_message(Peer& peer, const Message& message) {
  if (!peer.handshake) return handle_while_connected(peer, message);
  // A client that is negotiating already may ignore this request. It is neither counted nor added
  // to the transcript.
  if (message.type == HandshakeType::kHelloRequest) return kNoFailure;

  const uint16_t expected = peer.handshake->next_expected;
  if (message.sequence < expected) {
    LWM2M_WARNING("The message sequence number is too small, expected %i, got: %i\n", expected,
                  message.sequence);
    return kNoFailure;
  }
  if (message.sequence > expected) {
    hold_for_later(*peer.handshake, message);
    return kNoFailure;
  }
  if (const Failure failure = advance(peer, message)) return failure;
  return catch_up(peer);
}

Failure handle_change_cipher_spec(Peer& peer, util::Bytes content) {
  // Datagrams may be repeated or overtake each other, so a ChangeCipherSpec at another time is
  // dropped without ending the handshake.
  if (peer.state != kWaitChangeCipherSpec) {
    LWM2M_WARNING("expected ChangeCipherSpec during handshake\n");
    return kNoFailure;
  }
  if (!std::ranges::equal(content, kChangeCipherSpecContent)) return fatal(AlertCode::kDecodeError);
  Handshake& handshake = *peer.handshake;
  // The client has had its keys since the ServerHelloDone.
  if (peer.role == Role::kServer) {
    if (const Failure failure = derive_keys(peer, handshake.client_identity)) return failure;
  }
  handshake.early.clear();  // What came under the old keys cannot pass for the Finished.
  // What the other side writes with is what this side reads with.
  peer.read = peer.read.followed_by(handshake.keys.of(opposite(peer.role)));
  peer.state = kWaitFinished;
  return kNoFailure;
}

}  // namespace lwm2m::dtls
