// The CoAP message layer: it takes one message per step, from SMS or from the network, answers
// pings and errors itself, matches replies to requests and cuts long responses into blocks.
#pragma once

#include <array>
#include <optional>

#include "lwm2m/coap/transaction.h"

namespace lwm2m {

// What the engine hands up.
class CoapService {
 public:
  // Fills in the code, the options and the whole payload of `response`, which may point into
  // `storage`. False when the request is to get no answer at all.
  virtual bool serve(const Address& peer, const CoapMessage& request, CoapMessage& response,
                     Value& storage) = 0;
  virtual void on_reply(const CoapTransaction& request, const CoapMessage& reply) = 0;
  virtual void on_reset(const Address& peer, uint16_t mid) = 0;
  virtual std::optional<Address> sms_reply_address(int32_t server_instance) = 0;

 protected:
  ~CoapService() = default;
};

// A message that was taken, and what it was answered with: a server that repeats it gets the same
// answer, and nothing is done twice (RFC 7252, 4.5). A non-confirmable one gets no answer again.
struct CoapExchange {
  // A response with its header and one block of payload.
  static constexpr size_t kMaxReplySize = 124 + 1 + 512;

  Address peer;
  // The DTLS connection that it came in, 0 without one: a message id is the sender's within one
  // connection, and a new connection may bring the same ids again.
  uint32_t connection;
  uint16_t mid;
  bool confirmable;
  // Whether serving it twice would do its work twice, as an Execute or a Create would. Others
  // make room for it when the room is full.
  bool once_only;
  platform::Micros at;
  size_t length;  // 0 when the request was to get no answer.
  std::array<uint8_t, kMaxReplySize> reply;

  util::Bytes answer() const { return std::span(reply).first(length); }
};

struct CoapEngine {
  // Taken whole with the first exchange, so that the heap stays level however busy the servers.
  static constexpr size_t kRememberedExchanges = 32;
  // What one step reads at most: what is dropped takes no step of its own, and a flood of it
  // still leaves the task its time.
  static constexpr size_t kMaxDatagramsPerStep = 512;

  CoapEngine(NetworkSocket& socket, CoapService& handler);

  NetworkSocket& endpoint;
  CoapService& service;
  CoapTransactions transactions{endpoint};
  uint16_t last_mid;
  // What the engine may say by itself in one step: answers to repeated messages and refusals of
  // malformed ones. Anyone can send from a server's address, and a flood of copies would
  // otherwise make the engine send as fast as it reads.
  static constexpr size_t kMaxOwnAnswersPerStep = 8;
  size_t own_answers = 0;
  // The sender of the latest message. One that comes by SMS is taken to be from there too.
  std::optional<Address> peer;
  kvax::Vector<CoapExchange> exchanges;  // Oldest first.
  // Longer than any message that is served, so that one too long is refused and not served cut.
  std::array<uint8_t, kMaxDtlsRecordSize> buffer;
};

uint16_t CoapEngine_NextMid(CoapEngine& engine);
uint16_t CoapEngine_PeekMid(const CoapEngine& engine);

// Handles at most one message that reaches the service, and drains what is dropped before it.
void coap_receive(CoapEngine& engine);

}  // namespace lwm2m
