// Keeps a DTLS session for each peer address in a fixed set of slots, and carries data between the
// link and the DTLS engine. The functions at the end find or open a slot and hand the work to its
// DtlsSession. That class is also the handler through which the engine sends records, delivers
// plaintext, asks for the identity and key, and reports a completed handshake. During a callback
// the engine is still at work on the peer, so a session that has to end is only marked there and
// dropped afterwards.
#define LWM2M_LOG_SOURCE "dtls_session"

#include "lwm2m/dtls/session.h"

#include <algorithm>

#include "lwm2m/common/log.h"
#include "lwm2m/dtls/engine.h"

namespace lwm2m {

using dtls::AlertCode;
using dtls::Failure;
using dtls::Outcome;

class DtlsSession final : public dtls::Handler {
 public:
  enum class Opener { kClient, kPeer };

  DtlsSession(DtlsSessions& sessions, const Address& address, Opener opener)
      : link_(sessions.link),
        connections_(sessions.connections),
        address_(address),
        opener_(opener) {}
  // The peer is reset while the link, the address and the key still exist, and the key is wiped
  // last.
  ~DtlsSession() {
    DtlsEngine_ResetPeer(context_);
    forget_key();
  }

  const Address& address() const { return address_; }
  dtls::Context& context() { return context_; }
  // connection_ keeps its old number while a new handshake runs, so it counts only when the
  // context is connected.
  uint32_t connection() const { return context_.is_connected() ? connection_ : 0; }

  void set_psk(const Psk& psk) {
    forget_key();
    identity_.reset();
    if (!identity_.assign(psk.identity) || !key_.assign(psk.key)) {
      LWM2M_ERROR("No memory for the PSK");
    }
  }

  // Unless connected, `plain` is not kept: after kNotYet the caller has to send it again.
  SendResult send(util::Bytes plain) {
    if (context_.is_connected()) {
      return DtlsEngine_Write(context_, plain) ? SendResult::kSent : SendResult::kFailed;
    }
    // With no peer left, the coming handshake is a first one. If the flag stayed set, on_connected
    // would discard the new connection of a session that the peer had opened.
    if (!context_.peer) established_ = false;
    DtlsEngine_Connect(context_);
    return SendResult::kNotYet;
  }

  // A datagram that fails on an established session may be the start of the peer's next one.
  void receive(util::Bytes datagram) {
    const Outcome outcome = feed(datagram);
    // Too many alerts do not count as a new start, so the session is left as it is.
    if (outcome == Outcome::kHandled || outcome == Outcome::kTooManyAlerts || !established_) return;
    DtlsEngine_ResetPeer(context_);
    opener_ = Opener::kPeer;
    // Must be cleared before the second feed, or a handshake completed there would count as the
    // session's second.
    established_ = false;
    feed(datagram);
  }

 private:
  Outcome feed(util::Bytes datagram) {
    const Outcome outcome = dtls_handle_message(context_, datagram);
    // on_connected sets the flag from within the call above, where the engine still uses the peer,
    // so the peer is dropped only once that call has returned.
    if (std::exchange(superseded_, false)) context_.peer.reset();
    return outcome;
  }

  bool write(util::Bytes record) override {
    const bool sent = link_.send_record(address_, record);
    LWM2M_DEBUG("SSLSendCallBack!!! (result=%zu)", sent ? record.size() : 0);
    return sent;
  }

  void read(util::Bytes data) override { link_.deliver(address_, data); }

  // A session that the peer opened is good for one handshake. After a second the client starts
  // afresh with its next message.
  void on_connected() override {
    superseded_ = established_ && opener_ == Opener::kPeer;
    established_ = !superseded_;
    connection_ = ++connections_;
  }

  Failure psk_identity(util::ByteWriter& identity) override {
    // The link is asked only when no key is held, so one given through DtlsSession_SetPsk takes
    // precedence.
    if (key_.empty()) set_psk(link_.find_psk(address_));
    if (identity_.empty()) {
      LWM2M_ERROR("psk identity is not set\n");
      return fatal(AlertCode::kInternalError);
    }
    if (!identity.bytes(identity_).ok()) {
      LWM2M_WARNING("cannot set psk_identity -- buffer too small\n");
      return fatal(AlertCode::kInternalError);
    }
    return dtls::kNoFailure;
  }

  Failure psk_key(util::Bytes identity, util::ByteWriter& key) override {
    if (!std::ranges::equal(identity, identity_)) {
      LWM2M_WARNING("PSK for unknown id requested, exiting\n");
      return fatal(AlertCode::kIllegalParameter);
    }
    if (key_.empty()) return fatal(AlertCode::kInternalError);  // Anyone knows the empty key.
    if (!key.bytes(key_).ok()) {
      LWM2M_WARNING("cannot set psk -- buffer too small\n");
      return fatal(AlertCode::kInternalError);
    }
    return dtls::kNoFailure;
  }

  void forget_key() {
    // Wiped before the buffer is let go, so that the key does not linger in freed memory.
    mbedtls_platform_zeroize(key_.data(), key_.size());
    key_.reset();
  }

  DtlsLink& link_;
  // Shared by all sessions of one DtlsSessions, so a number is not given twice even when a session
  // is closed and opened again.
  uint32_t& connections_;
  uint32_t connection_ = 0;
  const Address address_;
  Opener opener_;
  bool established_ = false;  // Stays set during a later handshake.
  bool superseded_ = false;
  kvax::Buffer identity_;
  kvax::Buffer key_;
  // Declared last, so it is built after the members that its callbacks use and destroyed before
  // them.
  dtls::Context context_{*this};
};

namespace {

using Slot = kvax::UniquePtr<DtlsSession>;

// Returns the slot rather than the session, so that a caller can also empty it.
Slot* find_slot(DtlsSessions& sessions, const Address& peer) {
  for (Slot& slot : sessions.slots) {
    if (slot && slot->address().same_endpoint(peer)) return &slot;
  }
  return nullptr;
}

// `opener` matters only for a new session; one that exists keeps its own. Null means that all
// slots are taken or that memory ran out.
DtlsSession* find_or_open(DtlsSessions& sessions, const Address& peer, DtlsSession::Opener opener) {
  if (Slot* slot = find_slot(sessions, peer)) return slot->get();
  for (Slot& slot : sessions.slots) {
    if (slot) continue;
    slot = kvax::try_make_unique<DtlsSession>(sessions, peer, opener);
    if (slot) return slot.get();
  }
  LWM2M_ERROR("cannot create DTLS context\n");
  return nullptr;
}

}  // namespace

DtlsSessions::DtlsSessions(DtlsLink& network) : link(network) {}

// Defined here because destroying the slots needs the complete DtlsSession, which the header only
// declares.
DtlsSessions::~DtlsSessions() = default;

void DtlsSession_SetPsk(DtlsSessions& sessions, const Address& peer, const Psk& psk) {
  DtlsSession* session = find_or_open(sessions, peer, DtlsSession::Opener::kClient);
  // An empty key leaves any earlier one in place, though the session is opened all the same.
  if (session && !psk.key.empty()) session->set_psk(psk);
}

SendResult DtlsSession_Encrypt(DtlsSessions& sessions, const Address& peer, util::Bytes plain) {
  DtlsSession* session = find_or_open(sessions, peer, DtlsSession::Opener::kClient);
  // A session that could not be opened also gives kNotYet, so the caller simply tries again.
  return session ? session->send(plain) : SendResult::kNotYet;
}

void DtlsSession_Decrypt(DtlsSessions& sessions, const Address& peer, util::Bytes datagram) {
  DtlsSession* session = find_or_open(sessions, peer, DtlsSession::Opener::kPeer);
  if (session) session->receive(datagram);
}

// Flights are repeated or given up only when this is called, so it has to run regularly.
void DtlsSession_CheckRetransmit(DtlsSessions& sessions) {
  for (Slot& slot : sessions.slots) {
    if (slot) DtlsEngine_CheckRetransmit(slot->context());
  }
}

// True as soon as a slot is taken, even before the handshake is complete.
bool DtlsSession_Exists(DtlsSessions& sessions, const Address& peer) {
  return find_slot(sessions, peer) != nullptr;
}

uint32_t DtlsSession_Connection(DtlsSessions& sessions, const Address& peer) {
  const Slot* slot = find_slot(sessions, peer);
  return slot ? (*slot)->connection() : 0;
}

// The key goes with the session, so the next one has to be given it again or ask the link.
void DtlsSession_Close(DtlsSessions& sessions, const Address& peer) {
  if (Slot* slot = find_slot(sessions, peer)) slot->reset();
}

void DtlsSession_FreeAll(DtlsSessions& sessions) {
  for (Slot& slot : sessions.slots) slot.reset();
}

uint32_t DtlsSession_HighestAlertCount(const DtlsSessions& sessions) {
  uint32_t highest = 0;
  for (const Slot& slot : sessions.slots) {
    if (slot) highest = std::max(highest, slot->context().alert_count);
  }
  return highest;
}

void DtlsSession_ResetAlertCounts(DtlsSessions& sessions) {
  for (Slot& slot : sessions.slots) {
    if (slot) slot->context().alert_count = 0;
  }
}

}  // namespace lwm2m
