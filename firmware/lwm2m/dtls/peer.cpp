// Sends records to a peer and repeats the last handshake flight until it is answered or given up.
// start_flight empties the flight and sets its timer, and then send_message and
// send_change_cipher_spec send their records and store the content unencrypted.
// repeat_flight_if_due builds new records from that content. Apart from alerts and
// DtlsEngine_SendRecord, everything here needs peer.handshake to exist.
#define LWM2M_LOG_SOURCE "dtls_queue"

#include "lwm2m/dtls/peer.h"

#include "lwm2m/common/log.h"

namespace lwm2m::dtls {
namespace {

// The wait doubles after each repeat: 2 s, then 4, 8 and so on up to 256 s after the seventh, so a
// silent peer is given up after 510 s at the earliest.
constexpr platform::Micros kFirstTimeout = 2 * platform::kMicrosPerSecond;
constexpr uint8_t kMaxRepeats = 7;
// What the trace gives as the error of a repeat: the record layer tells only that it failed.
constexpr int kRetransmitFailed = -1;

// Content that cannot be stored is still sent once, but no repeat will include it.
void send_in_flight(Peer& peer, RecordType type, util::Bytes content) {
  Flight::Entry entry{type, peer.write.number, {}};
  if (!entry.content.assign(content)) {
    LWM2M_WARNING("retransmit buffer full\n");
  } else if (!peer.handshake->flight.entries.push_back(std::move(entry))) {
    LWM2M_WARNING("cannot add packet to retransmit buffer\n");
  } else {
    LWM2M_DEBUG("copied to sendqueue\n");
  }
  DtlsEngine_SendRecord(peer.handler, peer.write, type, content);
}

void repeat(Peer& peer, const Flight::Entry& entry) {
  if (entry.type == RecordType::kHandshake) {
    LWM2M_DEBUG("** retransmit handshake packet of type: %s (%i)\n",
                name_of(HandshakeType{entry.content[0]}), entry.content[0]);
  } else {
    LWM2M_DEBUG("** retransmit packet\n");
  }
  // A flight may hold messages of epoch 0 and a Finished of epoch 1. The epoch is taken by
  // reference so that its sequence counter moves on: a repeat needs a fresh record number, or the
  // peer's replay check would drop it.
  Epoch& epoch = entry.epoch == peer.write.number ? peer.write : peer.handshake->previous_write;
  // The flight stays as it is, so a failed repeat is tried again at the next timeout.
  if (!DtlsEngine_SendRecord(peer.handler, epoch, entry.type, entry.content)) {
    LWM2M_WARNING("can not retransmit packet, err: %i\n", kRetransmitFailed);
  }
}

// The peer's refusal in the clear, believed once a repeat has gone unanswered since: a peer that
// goes on with the handshake did not send it.
bool is_refusal_confirmed(const Handshake& handshake) {
  // With a refusal noted at repeat 2, the next timeout still sends repeat 3, and only the timeout
  // after that finds 3 > 2.
  return handshake.refused_at_repeat && handshake.flight.repeats > *handshake.refused_at_repeat;
}

}  // namespace

bool DtlsEngine_SendRecord(Handler& handler, Epoch& epoch, RecordType type, util::Bytes content) {
  std::array<uint8_t, kMaxDtlsRecordSize> buffer;
  const auto record = dtls_prepare_record(epoch, type, content, buffer);
  return record && handler.write(*record);
}

void send_alert(Peer& peer, Alert alert) {
  const uint8_t content[] = {static_cast<uint8_t>(alert.level), static_cast<uint8_t>(alert.code)};
  LWM2M_DEBUG("Creating ALERT %d-%d", content[0], content[1]);
  DtlsEngine_SendRecord(peer.handler, peer.write, RecordType::kAlert, content);
}

void start_flight(Peer& peer) {
  peer.handshake->flight = {.entries = {}, .due = platform::uptime_us() + kFirstTimeout};
}

void send_message(Peer& peer, MessageBuilder& message) {
  const util::Bytes whole = message.finish(peer.handshake->next_to_send++);
  peer.handshake->transcript.add(whole);
  send_in_flight(peer, RecordType::kHandshake, whole);
}

// The order matters: the message itself must leave under the old epoch, which is then kept for
// repeats before the new one, with its sequence back at 0, replaces it. The session keys must be
// derived by now.
void send_change_cipher_spec(Peer& peer) {
  send_in_flight(peer, RecordType::kChangeCipherSpec, kChangeCipherSpecContent);
  peer.handshake->previous_write = peer.write;
  peer.write = peer.write.followed_by(peer.handshake->keys.of(peer.role));
}

FlightOutcome repeat_flight_if_due(Peer& peer) {
  Flight& flight = peer.handshake->flight;
  const platform::Micros now = platform::uptime_us();
  if (flight.entries.empty() || now < flight.due) return FlightOutcome::kGoingOn;
  const bool refused = is_refusal_confirmed(*peer.handshake);
  if (flight.repeats == kMaxRepeats || refused) {
    LWM2M_DEBUG("** removed transaction\n");
    // With no entries left, later calls return kGoingOn, so the end of a flight is reported once.
    flight.entries.clear();
    return refused ? FlightOutcome::kRefused : FlightOutcome::kUnanswered;
  }
  flight.due = now + (kFirstTimeout << ++flight.repeats);
  for (const Flight::Entry& entry : flight.entries) repeat(peer, entry);
  return FlightOutcome::kGoingOn;
}

}  // namespace lwm2m::dtls
