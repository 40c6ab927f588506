// The DTLS sessions of one client, one for each server address. The first message to an address
// starts the handshake; its sender tries again until that is complete.
#pragma once

#include <array>

#include "kvax/os/heap.h"
#include "lwm2m/common/transport.h"
#include "lwm2m/dtls/record.h"

namespace lwm2m {

// What the sessions need from the network binding.
class DtlsLink {
 public:
  virtual bool send_record(const Address& peer, util::Bytes record) = 0;
  virtual void deliver(const Address& peer, util::Bytes plain) = 0;
  // For a session that no request has given its key; empty when there is none.
  virtual Psk find_psk(const Address& peer) = 0;

 protected:
  ~DtlsLink() = default;
};

class DtlsSession;

struct DtlsSessions {
  static constexpr size_t kMaxSessions = 8;

  explicit DtlsSessions(DtlsLink& network);
  ~DtlsSessions();

  DtlsLink& link;
  std::array<kvax::UniquePtr<DtlsSession>, kMaxSessions> slots;
  // Of the connections made so far, with any address: each gets the next number.
  uint32_t connections = 0;
};

enum class SendResult { kSent, kNotYet, kFailed };

// For the handshakes with `peer` from now until its session is closed.
void DtlsSession_SetPsk(DtlsSessions& sessions, const Address& peer, const Psk& psk);

// Sends `plain` as one record, or else sees to it that a handshake is under way.
SendResult DtlsSession_Encrypt(DtlsSessions& sessions, const Address& peer, util::Bytes plain);
// Delivers each application record of the datagram to the link.
void DtlsSession_Decrypt(DtlsSessions& sessions, const Address& peer, util::Bytes datagram);
void DtlsSession_CheckRetransmit(DtlsSessions& sessions);

bool DtlsSession_Exists(DtlsSessions& sessions, const Address& peer);
// The number of the connection that is up with `peer`, never that of an earlier one; 0 when none
// is up. What a peer said in one connection is no answer to what it says in another.
uint32_t DtlsSession_Connection(DtlsSessions& sessions, const Address& peer);
void DtlsSession_Close(DtlsSessions& sessions, const Address& peer);
void DtlsSession_FreeAll(DtlsSessions& sessions);

uint32_t DtlsSession_HighestAlertCount(const DtlsSessions& sessions);
void DtlsSession_ResetAlertCounts(DtlsSessions& sessions);

}  // namespace lwm2m
