// Sends CoAP messages and keeps those that still need attention in one list.
// CoapTransaction_Send() tries the wire first and stores what could not leave or is confirmable;
// CoapTransaction_CheckAll() has to run repeatedly to retry the first kind and to drop what is
// overdue. An entry's state is told by sent_at alone: empty while it waits to leave, set while it
// waits for a reply. The lookups by id and by token see entries that were sent, the duplicate
// check and CoapTransaction_DropUnsent() those that were not.
#define LWM2M_LOG_SOURCE "coap-transactions"

#include "lwm2m/coap/transaction.h"

#include <algorithm>

#include "lwm2m/common/log.h"

namespace lwm2m {
namespace {

constexpr int kReplyTimeoutSeconds = 120;
constexpr platform::Micros kReplyTimeout = kReplyTimeoutSeconds * platform::kMicrosPerSecond;

// True when nothing is left to do for the transaction.
bool transmit(NetworkSocket& endpoint, CoapTransaction& transaction) {
  // A result other than kSent leaves sent_at empty, which is what makes CoapTransaction_CheckAll()
  // try again.
  const SendResult result = NetworkSocket_Send(endpoint, transaction.peer, transaction.packet);
  if (result == SendResult::kFailed) LWM2M_DEBUG("Failed to send transaction %u", transaction.mid);
  if (result != SendResult::kSent) return false;

  LWM2M_DEBUG("Sent transaction %u", transaction.mid);
  // Anything but a confirmable message is finished once it has left, so the caller need not keep
  // its packet.
  if (transaction.type != CoapType::kConfirmable) return true;
  LWM2M_DEBUG("Keeping transaction %u", transaction.mid);
  // The reply's 120 seconds start here and not at made_at, so time spent waiting for a handshake
  // does not shorten them.
  transaction.sent_at = platform::uptime_us();
  transaction.connection = NetworkSocket_Connection(endpoint, transaction.peer);
  return false;
}

// Whether a reply to it could still come: from its peer, in the connection that it went out in.
bool may_be_answered(NetworkSocket& endpoint, const CoapTransaction& transaction,
                     const Address& sender) {
  // The test of sent_at keeps an unsent entry, whose connection is still 0, from matching a peer
  // without DTLS. Comparing the peers includes their secure flag, so a plain datagram from the
  // same host and port does not answer a request that went out through DTLS.
  return transaction.sent_at && transaction.peer == sender &&
         transaction.connection == NetworkSocket_Connection(endpoint, sender);
}

// What went out in a DTLS connection that is over waits for a reply that cannot come.
bool has_lost_its_connection(NetworkSocket& endpoint, const CoapTransaction& transaction) {
  if (transaction.connection == NetworkSocket_Connection(endpoint, transaction.peer)) return false;
  LWM2M_DEBUG("transaction with MID %u: its DTLS session is over: deleting it", transaction.mid);
  return true;
}

// Needs sent_at to be set, as it is read unchecked. An entry goes once its age reaches 120 seconds
// exactly.
bool has_expired(const CoapTransaction& transaction) {
  if (platform::uptime_us() - *transaction.sent_at < kReplyTimeout) return false;
  LWM2M_DEBUG("transaction with MID %u: had no proper response for %d seconds: deleting it",
              transaction.mid, kReplyTimeoutSeconds);
  return true;
}

// One that could not leave is given as long as one that did: after that it is stale.
bool is_stale(const CoapTransaction& transaction) {
  if (platform::uptime_us() - transaction.made_at < kReplyTimeout) return false;
  LWM2M_DEBUG("transaction with MID %u: could not be sent for %d seconds: deleting it",
              transaction.mid, kReplyTimeoutSeconds);
  return true;
}

bool is_unsent(const CoapTransaction& transaction) { return !transaction.sent_at; }

// Runs before the new entry is appended, so that at most 16 wait afterwards: with 15 waiting
// nothing is dropped, with 16 the oldest goes. Requests that wait for a reply are neither counted
// nor dropped.
void make_room_for_unsent(CoapTransactions& transactions) {
  const auto& open = transactions.open;
  const auto unsent = static_cast<size_t>(std::ranges::count_if(open, is_unsent));
  if (unsent < CoapTransactions::kMaxUnsent) return;
  CoapTransaction* oldest = transactions.open.find_if(is_unsent);
  LWM2M_WARNING("Too many messages wait to be sent: dropped %u", oldest->mid);
  transactions.open.erase(oldest);
}

// Each request has an id and a token of its own, so those do not count.
bool same_but_for_mid_and_token(util::Bytes a, util::Bytes b) {
  // Byte 0 of a CoAP header holds the token length and bytes 2 and 3 the id; the token follows the
  // header. As the first two bytes must be equal, both token lengths are too, and one offset
  // serves both packets. With a token of 4 bytes, bytes 2 to 7 are skipped.
  constexpr size_t kMidOffset = 2;
  constexpr uint8_t kTokenLengthBits = 0x0F;
  const size_t token_length = a[0] & kTokenLengthBits;
  const size_t rest = kCoapFixedHeaderSize + token_length;
  return a.size() >= rest && b.size() >= rest &&
         std::ranges::equal(a.first(kMidOffset), b.first(kMidOffset)) &&
         std::ranges::equal(a.subspan(rest), b.subspan(rest));
}

}  // namespace

std::optional<CoapTransaction> CoapTransaction_New(const Address& peer, size_t size) {
  // Construction sets made_at, so an unsent message ages from here and not from its first attempt.
  CoapTransaction transaction;
  transaction.peer = peer;
  if (!transaction.packet.allocate(size)) return std::nullopt;
  return transaction;
}

bool CoapTransaction_Serialize(CoapTransaction& transaction, const CoapMessage& message) {
  transaction.type = message.type;
  transaction.mid = message.mid;
  // Cuts the packet from the allocated size to what was written; a length of 0 leaves it empty,
  // which is reported as failure.
  transaction.packet.truncate(CoapMessage_Serialize(message, transaction.packet));
  return !transaction.packet.empty();
}

void CoapTransaction_Send(CoapTransactions& transactions, CoapTransaction transaction) {
  if (transmit(transactions.endpoint, transaction)) return;
  // Has to follow transmit(), which sets sent_at: a request that did leave is kept without pushing
  // out a waiting message.
  if (is_unsent(transaction)) make_room_for_unsent(transactions);
  if (!transactions.open.push_back(std::move(transaction))) {
    LWM2M_ERROR("No memory to keep a transaction");
  }
}

CoapTransaction* CoapTransaction_FindByMid(CoapTransactions& transactions, const Address& peer,
                                           uint16_t mid) {
  return transactions.open.find_if([&](const CoapTransaction& open) {
    return open.mid == mid && may_be_answered(transactions.endpoint, open, peer);
  });
}

CoapTransaction* CoapTransaction_FindByToken(CoapTransactions& transactions, const Address& peer,
                                             util::Bytes token) {
  return transactions.open.find_if([&](const CoapTransaction& open) {
    // An entry without a token is passed over, and a token of another length than the stored four
    // bytes matches nothing.
    return open.token && std::ranges::equal(*open.token, token) &&
           may_be_answered(transactions.endpoint, open, peer);
  });
}

CoapTransaction* CoapTransaction_IsDuplicate(CoapTransactions& transactions,
                                             const CoapTransaction& transaction) {
  CoapTransaction* duplicate = transactions.open.find_if([&](const CoapTransaction& open) {
    // Compares finished packets, so the new transaction has to be serialized before this is
    // called.
    return !open.sent_at && open.peer == transaction.peer &&
           same_but_for_mid_and_token(open.packet, transaction.packet);
  });
  if (duplicate) LWM2M_DEBUG("Got duplicated transaction!!!");
  return duplicate;
}

CoapTransaction* CoapTransaction_Free(CoapTransactions& transactions,
                                      CoapTransaction* transaction) {
  return transactions.open.erase(transaction);
}

void CoapTransaction_CheckAll(CoapTransactions& transactions) {
  for (CoapTransaction* open = transactions.open.begin(); open != transactions.open.end();) {
    NetworkSocket& endpoint = transactions.endpoint;
    // Age is tested before transmit(), so a stale message gets no last attempt. A request that
    // leaves here stays in the list, now with sent_at set.
    const bool over = open->sent_at ? has_expired(*open) || has_lost_its_connection(endpoint, *open)
                                    : is_stale(*open) || transmit(endpoint, *open);
    // Erasing yields the next entry to visit; stepping on as well would skip one.
    open = over ? CoapTransaction_Free(transactions, open) : open + 1;
  }
}

void CoapTransaction_DropUnsent(CoapTransactions& transactions, const Address& peer) {
  const size_t dropped = transactions.open.erase_if(
      [&](const CoapTransaction& open) { return is_unsent(open) && open.peer == peer; });
  if (dropped > 0) LWM2M_DEBUG("Dropped %zu messages that waited for the old session", dropped);
}

}  // namespace lwm2m
