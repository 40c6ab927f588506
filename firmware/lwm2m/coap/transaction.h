// Messages that are still to be sent, and requests that wait for their reply. A message is put on
// the wire once: repeating a request is the client core's business.
#pragma once

#include <optional>

#include "kvax/os/vector.h"
#include "lwm2m/coap/message.h"
#include "lwm2m/coap/network.h"
#include "platform/kernel.h"

namespace lwm2m {

using RequestPath = util::FixedText<63>;

// Of the client's own requests: what a separate response is matched by (RFC 7252, 5.3.2).
inline constexpr size_t kRequestTokenSize = 4;
using RequestToken = std::array<uint8_t, kRequestTokenSize>;

struct CoapTransaction {
  Address peer;
  kvax::Buffer packet;
  CoapType type = CoapType::kConfirmable;
  uint16_t mid = 0;
  platform::Micros made_at = platform::uptime_us();
  std::optional<platform::Micros> sent_at;
  // The DTLS connection that it went out in, 0 without one. A reply in another is no answer to it
  // (RFC 7252, 9.1.2): its ids and token may be the other's by chance, or a replay.
  uint32_t connection = 0;

  // Of a request, for whoever gets the reply.
  uint32_t tag = 0;
  RequestPath path;
  std::optional<RequestToken> token;
  // The server took the request with an empty ACK, and sends the response by itself later.
  bool acknowledged = false;
};

struct CoapTransactions {
  // Of those that wait for a handshake. A newer one takes the place of the oldest, so an outage
  // leaves the heap as it was.
  static constexpr size_t kMaxUnsent = 16;

  NetworkSocket& endpoint;
  kvax::Vector<CoapTransaction> open = {};  // Oldest first.
};

// With room for a packet of `size` bytes. Nothing when memory is short.
std::optional<CoapTransaction> CoapTransaction_New(const Address& peer, size_t size);

// False when the message does not fit the packet.
bool CoapTransaction_Serialize(CoapTransaction& transaction, const CoapMessage& message);

// Keeps the transaction if it could not be sent yet or expects a reply.
void CoapTransaction_Send(CoapTransactions& transactions, CoapTransaction transaction);

// The request that went to `peer` with this id, or null.
CoapTransaction* CoapTransaction_FindByMid(CoapTransactions& transactions, const Address& peer,
                                           uint16_t mid);

// The request that went to `peer` with this token, or null.
CoapTransaction* CoapTransaction_FindByToken(CoapTransactions& transactions, const Address& peer,
                                             util::Bytes token);

// The unsent transaction that says the same to the same peer, or null when there is none.
CoapTransaction* CoapTransaction_IsDuplicate(CoapTransactions& transactions,
                                             const CoapTransaction& transaction);

// Takes a transaction off the list and frees it. The one after it, or the end.
CoapTransaction* CoapTransaction_Free(CoapTransactions& transactions, CoapTransaction* transaction);

// Tries the unsent ones again, and forgets requests whose reply is overdue or whose DTLS connection
// is over, and messages that could not be sent for as long. A forgotten request is one whose reply
// was lost: the client core's own timeouts repeat it.
void CoapTransaction_CheckAll(CoapTransactions& transactions);

// Forgets what waits to be sent to `peer`: it belongs to a session that is over.
void CoapTransaction_DropUnsent(CoapTransactions& transactions, const Address& peer);

}  // namespace lwm2m
