#define LWM2M_LOG_SOURCE "dtls"

#include "lwm2m/dtls/engine.h"

#include "lwm2m/common/log.h"
#include "lwm2m/dtls/dump.h"
#include "lwm2m/dtls/handshake.h"
#include "platform/system.h"

namespace lwm2m::dtls {
namespace {

constexpr uint32_t kMaxCountedAlerts = 12;
constexpr size_t kCookieLength = 16;
// A cookie is good in the window that made it and the next, so for 15 to 30 seconds: long enough
// for a client's answer, too short to be collected and used later.
constexpr platform::Micros kCookieWindow = 15 * platform::kMicrosPerSecond;
// Of a handshake that a ClientHello began, which anyone can start from any address: longer than one
// takes with its flights repeated a few times. One that stalls is given up, and its state freed.
// The client's own ends when its flight has been repeated to the last.
constexpr platform::Micros kServerHandshakeLifetime = 60 * platform::kMicrosPerSecond;
// A warning, as peers expect it (RFC 5246, 7.2.1): the end of a connection is no error.
constexpr Alert kCloseNotify = {AlertLevel::kWarning, AlertCode::kCloseNotify};

void remove_peer(Context& context) {
  LWM2M_DEBUG("removed peer");
  context.peer.reset();
}

void end_with(Context& context, Alert alert) {
  if (!context.peer) return;
  send_alert(*context.peer, alert);
  remove_peer(context);
}

// Moves what each holds into the other. Peers hold a reference, so they are moved, not assigned.
void exchange_peers(std::optional<Peer>& a, std::optional<Peer>& b) {
  std::optional<Peer> held;
  if (a) held.emplace(std::move(*a));
  a.reset();
  if (b) a.emplace(std::move(*b));
  b.reset();
  if (held) b.emplace(std::move(*held));
}

// ---- A ClientHello from outside a handshake

bool make_cookie(const Context& context, const ClientHello& hello, uint64_t window, Digest& mac) {
  std::array<uint8_t, sizeof window> window_bytes;
  util::ByteWriter(window_bytes).be(window, sizeof window);
  return hmac_sha256(context.cookie_secret, {window_bytes, hello.before_cookie, hello.after_cookie},
                     mac);
}

enum class CookieCheck { kRight, kWrong, kFailed };

// The cookie of the current window goes into `fresh`, for a HelloVerifyRequest.
CookieCheck check_cookie(const Context& context, const ClientHello& hello, Digest& fresh) {
  const uint64_t window = platform::uptime_us() / kCookieWindow;
  if (!make_cookie(context, hello, window, fresh)) return CookieCheck::kFailed;
  if (equal_secrets(hello.cookie, util::Bytes(fresh).first(kCookieLength))) {
    return CookieCheck::kRight;
  }
  Digest earlier;
  if (window == 0 || !make_cookie(context, hello, window - 1, earlier)) return CookieCheck::kWrong;
  const bool right = equal_secrets(hello.cookie, util::Bytes(earlier).first(kCookieLength));
  return right ? CookieCheck::kRight : CookieCheck::kWrong;
}

// Nothing is kept until the cookie comes back, so the answer borrows the numbers of the hello.
void send_hello_verify_request(Context& context, const Record& record, const Message& hello,
                               util::Bytes cookie) {
  dump("cookie", cookie, DumpForm::kOneLine);
  MessageBuilder request(HandshakeType::kHelloVerifyRequest);
  write_hello_verify_request(request.body(), cookie);
  Epoch plain{.next_sequence = record.sequence};
  DtlsEngine_SendRecord(context.handler, plain, RecordType::kHandshake,
                        request.finish(hello.sequence));
  LWM2M_DEBUG("server hello verify was sent\n");
}

bool repeats_candidate_hello(const Context& context, const ClientHello& hello) {
  const auto& candidate = context.candidate;
  return candidate && candidate->handshake && candidate->handshake->client_random == hello.random;
}

// Beside the connection, which the hello's sender may not even know of. Whatever goes wrong with
// it is no failure of the connection.
Failure start_candidate(Context& context, const Record& record, const Message& message,
                        const ClientHello& hello) {
  if (repeats_candidate_hello(context, hello)) {
    LWM2M_DEBUG("a repeated ClientHello of the handshake under way\n");
    return kNoFailure;
  }
  LWM2M_DEBUG("creating new peer beside the connected one\n");
  Peer& peer = context.candidate.emplace(Peer{context.handler, Role::kServer});
  peer.write.next_sequence = record.sequence;
  if (start_as_server(peer, message, hello)) context.candidate.reset();
  return kNoFailure;
}

Failure accept_client(Context& context, const Record& record, const Message& message) {
  const auto hello = parse_client_hello(message.body);
  if (!hello) return fatal(AlertCode::kDecodeError);
  Digest mac;
  const CookieCheck cookie = check_cookie(context, *hello, mac);
  if (cookie == CookieCheck::kFailed) return fatal(AlertCode::kInternalError);
  if (cookie == CookieCheck::kWrong) {
    send_hello_verify_request(context, record, message, util::Bytes(mac).first(kCookieLength));
    return kNoFailure;
  }

  const bool acceptable = is_acceptable(*hello);
  if (context.peer) {
    if (!acceptable) return Alert{AlertLevel::kWarning, AlertCode::kNoRenegotiation};
    return start_candidate(context, record, message, *hello);
  }
  LWM2M_DEBUG("creating new peer\n");
  Peer& peer = context.peer.emplace(Peer{context.handler, Role::kServer});
  peer.write.next_sequence = record.sequence;
  if (!acceptable) return fatal(AlertCode::kHandshakeFailure);
  return start_as_server(peer, message, *hello);
}

// ---- Records by type. Their bodies are in the clear by now.

Failure handle_message(Context& context, const Record& record, const Message& message) {
  LWM2M_DEBUG("received handshake packet of type: %s (%i)\n", name_of(message.type),
              static_cast<int>(message.type));
  if (record.epoch == 0) dump("handshake message", message.whole, DumpForm::kLines);
  if (message.is_fragment) {
    LWM2M_WARNING("dropped a fragment of a handshake message\n");
    return kNoFailure;
  }
  const bool handshaking = context.peer && context.peer->handshake;
  if (message.type == HandshakeType::kClientHello && !handshaking) {
    return accept_client(context, record, message);
  }
  if (!context.peer) {
    LWM2M_WARNING("If there is no peer only ClientHello is allowed\n");
    return fatal(AlertCode::kHandshakeFailure);
  }
  return handle_handshake_message(*context.peer, message);
}

Failure handle_messages(Context& context, const Record& record) {
  util::ByteReader in(record.body);
  do {
    const auto message = parse_message(in);
    if (!message) {
      LWM2M_WARNING("handshake message too short\n");
      return fatal(AlertCode::kDecodeError);
    }
    if (const Failure failure = handle_message(context, record, *message)) return failure;
  } while (!in.empty());
  return kNoFailure;
}

Outcome conclude(Context& context, Failure failure, Outcome when_failed) {
  if (!failure) return Outcome::kHandled;
  // A warning refuses one step and leaves the connection as it is.
  if (failure->level == AlertLevel::kWarning && context.is_connected()) {
    send_alert(*context.peer, *failure);
    return Outcome::kHandled;
  }
  end_with(context, *failure);
  return when_failed;
}

Outcome count_alert(Context& context) {
  ++context.alert_count;
  LWM2M_WARNING("Received DTLS Alert #%u.", context.alert_count);
  if (context.alert_count <= kMaxCountedAlerts) return Outcome::kAlerted;
  context.peer.reset();
  return Outcome::kTooManyAlerts;
}

// Whether the alert ends the connection or the handshake that it came in.
bool is_ending(util::Bytes body) {
  return AlertLevel{body[0]} == AlertLevel::kFatal || AlertCode{body[1]} == AlertCode::kCloseNotify;
}

// Anyone can send an alert in the clear from the peer's address, at any moment: right after each
// of the peer's answers too. By itself such an alert ends nothing and does not count. But what a
// peer that refuses a handshake says comes in the clear as well: it is believed once a repeat of
// the flight has gone unanswered since (see check_handshake).
Outcome handle_alert_in_the_clear(Peer& peer, util::Bytes body) {
  if (body.size() < sizeof(Alert) || !is_ending(body) || !peer.handshake) {
    LWM2M_WARNING("dropped an alert that nothing shows the peer sent\n");
    return Outcome::kHandled;
  }
  LWM2M_WARNING("an alert in the clear, %d-%d: the handshake ends unless the peer answers\n",
                body[0], body[1]);
  Handshake& handshake = *peer.handshake;
  if (!handshake.refused_at_repeat) handshake.refused_at_repeat = handshake.flight.repeats;
  return Outcome::kHandled;
}

// Under the connection's keys an alert is known to be the peer's.
Outcome handle_alert(Context& context, util::Bytes body) {
  if (!context.peer) {
    LWM2M_WARNING("got an alert for an unknown peer, we probably already removed it, ignore it\n");
    return Outcome::kHandled;
  }
  if (!context.peer->read.keys) return handle_alert_in_the_clear(*context.peer, body);
  if (body.size() < sizeof(Alert)) return count_alert(context);
  LWM2M_INFO("** Alert: level %d, description %d\n", body[0], body[1]);
  if (!is_ending(body)) return Outcome::kHandled;

  LWM2M_ERROR("%d invalidate peer\n", body[1]);
  if (AlertCode{body[1]} == AlertCode::kCloseNotify) send_alert(*context.peer, kCloseNotify);
  remove_peer(context);
  return count_alert(context);
}

Outcome handle_application_data(Context& context, util::Bytes data) {
  LWM2M_INFO("** application data:\n");
  if (!context.peer) {
    LWM2M_WARNING("no peer available, send an alert\n");
    return Outcome::kNoPeer;
  }
  // Before its Finished has been checked, the sender could be anyone.
  if (!context.is_connected()) return Outcome::kHandled;
  if (context.alert_count != 0) {
    context.alert_count = 0;
    LWM2M_WARNING("Resetting DTLS Alert to #%u.", context.alert_count);
  }
  context.handler.read(data);
  return Outcome::kHandled;
}

Outcome dispatch(Context& context, const Record& record) {
  switch (record.type) {
    case RecordType::kChangeCipherSpec:
      if (!context.peer) return Outcome::kHandled;
      return conclude(context, handle_change_cipher_spec(*context.peer, record.body),
                      Outcome::kChangeCipherSpecFailed);
    case RecordType::kAlert:
      return handle_alert(context, record.body);
    case RecordType::kHandshake:
      return conclude(context, handle_messages(context, record), Outcome::kHandshakeFailed);
    case RecordType::kApplicationData:
      return handle_application_data(context, record.body);
  }
  LWM2M_INFO("dropped unknown message of type %d\n", static_cast<int>(record.type));
  return Outcome::kHandled;
}

// ---- Epochs

// Anyone can send a datagram from the peer's address, so a record that is not authentic says
// nothing about the connection or the handshake: it is dropped, and both go on (RFC 6347,
// 4.1.2.7). Ended by it, a handshake would end at each forgery sent right after the peer's answer.
// A peer whose keys differ from ours gets no Finished through, and its handshake times out.
Outcome reject_record() {
  LWM2M_INFO("decrypt_verify() failed\n");
  LWM2M_WARNING("dropped a record that is not authentic\n");
  return Outcome::kHandled;
}

// A peer that has lost its keys can only ask in the clear, and only with a ClientHello, whose
// cookie shows that it is at that address before anything changes. A connected server asks for a
// new handshake under the keys that it has.
bool asks_for_new_handshake(const Record& record) {
  if (record.epoch != 0 || record.type != RecordType::kHandshake) return false;
  util::ByteReader in(record.body);
  const auto message = parse_message(in);
  return message && message->type == HandshakeType::kClientHello;
}

// Until its cookie has come back, such a hello may come from anyone: whatever is wrong with it is
// the hello's failure, not the connection's.
Outcome handle_hello_in_the_clear(Context& context, const Record& record) {
  const Failure failure = handle_messages(context, record);
  if (!failure) return Outcome::kHandled;
  if (context.is_connected()) {
    if (failure->level == AlertLevel::kWarning) send_alert(*context.peer, *failure);
    LWM2M_WARNING("dropped a ClientHello that could not be taken\n");
    return Outcome::kHandled;
  }
  end_with(context, *failure);
  return Outcome::kHandshakeFailed;
}

// What a network that repeats and reorders datagrams does to an honest handshake.
bool is_out_of_turn(const Peer& peer, const Record& record) {
  if (record.epoch > peer.read.number) {
    return record.epoch == peer.read.number + 1 && peer.state == PeerState::kWaitChangeCipherSpec;
  }
  return !peer.is_connected() || record.type == RecordType::kHandshake ||
         record.type == RecordType::kChangeCipherSpec;
}

Outcome handle_other_epoch(Context& context, const Record& record) {
  const Peer& peer = *context.peer;
  if (peer.is_connected() && asks_for_new_handshake(record)) {
    return handle_hello_in_the_clear(context, record);
  }
  if (is_out_of_turn(peer, record)) {
    LWM2M_WARNING("Wrong epoch, expected %i, got: %i\n", peer.read.number, record.epoch);
    return Outcome::kHandled;
  }
  LWM2M_ERROR("No security context for epoch: %i\n", record.epoch);
  return reject_record();
}

Outcome handle_record(Context& context, Record record) {
  if (!context.peer) {
    // What is left of an earlier connection cannot be read.
    const bool skip = record.epoch != 0 && record.type != RecordType::kApplicationData;
    return skip ? Outcome::kHandled : dispatch(context, record);
  }
  const Epoch& epoch = context.peer->read;
  if (record.epoch != epoch.number) return handle_other_epoch(context, record);
  if (!epoch.keys) return dispatch(context, record);

  if (epoch.replays.has_seen(record.sequence)) {
    LWM2M_WARNING("dropped a repeated record, sequence %llu\n",
                  static_cast<unsigned long long>(record.sequence));
    return Outcome::kHandled;
  }
  std::array<uint8_t, kMaxDtlsRecordSize> buffer;
  const auto content = decrypt_verify(record, *epoch.keys, buffer);
  if (!content) return reject_record();
  context.peer->read.replays.take(record.sequence);
  record.body = *content;
  return dispatch(context, record);
}

// ---- The handshake beside a connection

// Its messages in the clear, and its records under its own keys once it has them.
bool is_for_candidate(const Context& context, const Record& record) {
  const Peer& candidate = *context.candidate;
  if (record.epoch == 0) return !asks_for_new_handshake(record);
  if (record.epoch != candidate.read.number || !candidate.read.keys) return false;
  std::array<uint8_t, kMaxDtlsRecordSize> buffer;
  return decrypt_verify(record, *candidate.read.keys, buffer).has_value();
}

// Once the new handshake is complete, it is the connection, and the old one is forgotten. Until
// then whatever befalls it, an alert of its peer too, is no failure of the connection.
Outcome handle_for_candidate(Context& context, const Record& record) {
  const uint32_t alerts = context.alert_count;
  exchange_peers(context.peer, context.candidate);
  const Outcome outcome = handle_record(context, record);
  exchange_peers(context.peer, context.candidate);
  context.alert_count = alerts;
  if (context.candidate && context.candidate->is_connected()) {
    LWM2M_DEBUG("removing the peer\n");
    exchange_peers(context.peer, context.candidate);
    context.candidate.reset();
  } else if (outcome != Outcome::kHandled) {
    LWM2M_WARNING("gave up the handshake beside the connection\n");
    context.candidate.reset();
  }
  return Outcome::kHandled;
}

Outcome handle_next_record(Context& context, const Record& record) {
  const bool beside = context.candidate && context.is_connected();
  if (beside && is_for_candidate(context, record)) return handle_for_candidate(context, record);
  return handle_record(context, record);
}

// A handshake that has taken too long is given up without a word: the other side may be gone. One
// that the connection's peer refused, after it had answered in it, is a failure of the connection.
// Before any answer the peer may be away, and the refusal anyone's.
void check_handshake(Context& context, std::optional<Peer>& peer) {
  if (!peer || !peer->handshake) return;
  const bool stalled = peer->role == Role::kServer &&
                       platform::uptime_us() - peer->handshake->started >= kServerHandshakeLifetime;
  const FlightOutcome outcome = stalled ? FlightOutcome::kUnanswered : repeat_flight_if_due(*peer);
  if (outcome == FlightOutcome::kGoingOn) return;
  // A HelloVerifyRequest vouches for nothing: a server keeps no state for it, and anyone on the
  // path can send one. The server has answered a client once its ServerHello came.
  const bool answered = peer->role == Role::kClient ? peer->state != PeerState::kClientHelloSent
                                                    : peer->handshake->next_expected > 0;
  if (outcome == FlightOutcome::kRefused) {
    LWM2M_WARNING("handshake refused, and the peer silent since: removed peer\n");
  } else {
    LWM2M_WARNING("handshake timed out: removed peer\n");
  }
  peer.reset();
  const bool counts = outcome == FlightOutcome::kRefused && answered && &peer == &context.peer;
  if (counts) count_alert(context);
}

}  // namespace

Context::Context(Handler& user) : handler(user) { platform::random_bytes(cookie_secret); }

void DtlsEngine_Connect(Context& context) {
  if (!context.peer) {
    context.peer.emplace(Peer{context.handler, Role::kClient});
  } else if (context.is_connected()) {
    LWM2M_DEBUG("found peer, try to re-connect\n");
  } else {
    return;
  }
  if (start_as_client(*context.peer)) {
    LWM2M_ERROR("cannot create new peer\n");
    context.peer.reset();
  }
}

bool DtlsEngine_Write(Context& context, util::Bytes data) {
  return context.is_connected() && DtlsEngine_SendRecord(context.handler, context.peer->write,
                                                         RecordType::kApplicationData, data);
}

Outcome dtls_handle_message(Context& context, util::Bytes datagram) {
  if (context.peer) {
    LWM2M_DEBUG("dtls_handle_message: FOUND PEER\n");
  } else {
    LWM2M_DEBUG("dtls_handle_message: PEER NOT FOUND\n");
  }
  util::ByteReader in(datagram);
  while (const auto record = parse_record(in)) {
    const Outcome outcome = handle_next_record(context, *record);
    if (outcome != Outcome::kHandled) return outcome;
  }
  return Outcome::kHandled;
}

void DtlsEngine_CheckRetransmit(Context& context) {
  check_handshake(context, context.peer);
  check_handshake(context, context.candidate);
  if (context.candidate && !context.is_connected()) context.candidate.reset();
}

void DtlsEngine_ResetPeer(Context& context) {
  context.candidate.reset();
  end_with(context, kCloseNotify);
}

}  // namespace lwm2m::dtls
