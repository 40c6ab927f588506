#define LWM2M_LOG_SOURCE "coap-engine"

#include "lwm2m/coap/engine.h"

#include <algorithm>

#include "lwm2m/common/log.h"
#include "platform/system.h"

namespace lwm2m {
namespace {

constexpr size_t kMaxMessageSize = 1024;
constexpr size_t kMaxHeaderSize = 124;
constexpr uint16_t kMaxChunkSize = 512;
constexpr size_t kResponsePacketSize = kMaxHeaderSize + 1 + kMaxChunkSize;
static_assert(CoapExchange::kMaxReplySize == kResponsePacketSize);
// EXCHANGE_LIFETIME and NON_LIFETIME of RFC 7252, 4.8.2: how long a server may repeat a message.
constexpr platform::Micros kExchangeLifetime = 247 * platform::kMicrosPerSecond;
constexpr platform::Micros kNonLifetime = 145 * platform::kMicrosPerSecond;
// Of a server's block number: SZX 7 is reserved (RFC 7959, 2.2).
constexpr uint32_t kBlockSizeBits = 0x7;
constexpr uint32_t kReservedBlockSize = 0x7;

uint16_t random_mid() {
  std::array<uint8_t, sizeof(uint16_t)> bytes;
  platform::random_bytes(bytes);
  return *util::ByteReader(bytes).be16();
}

std::optional<uint16_t> take_id(std::string_view& path) {
  return util::parse_number<uint16_t>(util::take_until(path, '/'));
}

void log_message(const CoapMessage& message) {
  LWM2M_DEBUG("  Parsed: t %u, tkl %zu, c %u, mid %u\n", static_cast<unsigned>(message.type),
              message.token.size(), static_cast<unsigned>(message.code), message.mid);
  std::string_view path = message.uri_path.value_or("");
  LWM2M_DEBUG("  URL: %.*s\n", static_cast<int>(path.size()), path.data());
  if (message.payload.empty()) return;
  // Whatever is not plainly for another object may hold the keys of the Security object.
  if (take_id(path).value_or(kSecurityObject) == kSecurityObject) {
    LWM2M_DEBUG("  Payload: %zu bytes\n", message.payload.size());
  } else {
    const std::string_view payload = util::as_text(message.payload);
    LWM2M_DEBUG("  Payload: %.*s\n", static_cast<int>(payload.size()), payload.data());
  }
}

// For what the engine says by itself. It needs no memory, and is not tried again.
void send_at_once(CoapEngine& engine, const CoapMessage& message) {
  std::array<uint8_t, kMaxHeaderSize> packet;
  const size_t length = CoapMessage_Serialize(message, packet);
  NetworkSocket_Send(engine.endpoint, *engine.peer, std::span(packet).first(length));
}

// The token is that of a request that could be read, so that its sender can tell what failed.
void send_error(CoapEngine& engine, uint16_t mid, const CoapError& error, util::Bytes token = {}) {
  LWM2M_DEBUG("ERROR %u: %s\n", static_cast<unsigned>(error.code), error.text);
  CoapMessage reply{.type = CoapType::kAcknowledgement,
                    .code = error.code,
                    .mid = mid,
                    .token = token,
                    .payload = util::as_bytes(error.text)};
  // What a server that can send in blocks needs to know (RFC 7959, 2.9.3).
  if (error.code == CoapCode::kRequestTooLarge) reply.size1 = kMaxChunkSize;
  if (error.retry_after != 0) reply.max_age = error.retry_after;
  send_at_once(engine, reply);
}

// ---- Repeated messages

platform::Micros lifetime_of(const CoapExchange& exchange) {
  return exchange.confirmable ? kExchangeLifetime : kNonLifetime;
}

uint32_t connection_with(CoapEngine& engine, const Address& peer) {
  return NetworkSocket_Connection(engine.endpoint, peer);
}

// Those of a connection that is over go with it: its peer may use their ids again.
void forget_old_exchanges(CoapEngine& engine) {
  const platform::Micros now = platform::uptime_us();
  engine.exchanges.erase_if([&](const CoapExchange& exchange) {
    return now - exchange.at >= lifetime_of(exchange) ||
           exchange.connection != connection_with(engine, exchange.peer);
  });
}

bool is_exchange(const CoapMessage& message) {
  return message.type == CoapType::kConfirmable || message.type == CoapType::kNonConfirmable;
}

// Safe and idempotent methods may be served again (RFC 7252, 4.5); POST may not.
bool is_once_only(const CoapMessage& message) {
  return message.is_request() && message.code == CoapCode::kPost;
}

CoapExchange* find_exchange(CoapEngine& engine, const CoapMessage& message) {
  if (!is_exchange(message)) return nullptr;
  const bool confirmable = message.type == CoapType::kConfirmable;
  return engine.exchanges.find_if([&](const CoapExchange& exchange) {
    return exchange.mid == message.mid && exchange.confirmable == confirmable &&
           exchange.peer == *engine.peer;
  });
}

// A full room gives up the oldest exchange that may be served again. Nothing when all must stay.
CoapExchange* make_room(CoapEngine& engine) {
  auto& exchanges = engine.exchanges;
  if (exchanges.size() < CoapEngine::kRememberedExchanges) {
    return exchanges.reserve(CoapEngine::kRememberedExchanges) ? exchanges.emplace_back() : nullptr;
  }
  CoapExchange* oldest = exchanges.find_if([](const CoapExchange& e) { return !e.once_only; });
  if (!oldest) return nullptr;
  exchanges.erase(oldest);
  return exchanges.emplace_back();
}

// Whether a message that must be served once only can be remembered now. Forgotten, a repeat of
// it would run again.
bool has_room_for(CoapEngine& engine, const CoapMessage& message) {
  if (!is_once_only(message)) return true;
  if (engine.exchanges.size() < CoapEngine::kRememberedExchanges) return true;
  return engine.exchanges.find_if([](const CoapExchange& e) { return !e.once_only; }) != nullptr;
}

// Seconds until the oldest exchange is forgotten: when a server may try again.
uint32_t seconds_until_room(const CoapEngine& engine) {
  if (engine.exchanges.empty()) return 0;
  const CoapExchange& oldest = *engine.exchanges.begin();
  const platform::Micros left = oldest.at + lifetime_of(oldest) - platform::uptime_us();
  return static_cast<uint32_t>(left / platform::kMicrosPerSecond + 1);
}

void remember_exchange(CoapEngine& engine, const CoapMessage& message, util::Bytes reply) {
  if (!is_exchange(message) || reply.size() > CoapExchange::kMaxReplySize) return;
  CoapExchange* exchange = make_room(engine);
  if (!exchange) {
    LWM2M_WARNING("No room to remember message %u", message.mid);
    return;
  }
  exchange->peer = *engine.peer;
  exchange->connection = connection_with(engine, *engine.peer);
  exchange->mid = message.mid;
  exchange->confirmable = message.type == CoapType::kConfirmable;
  exchange->once_only = is_once_only(message);
  exchange->at = platform::uptime_us();
  // A non-confirmable message is not answered again.
  exchange->length = exchange->confirmable ? reply.size() : 0;
  std::ranges::copy(reply.first(exchange->length), exchange->reply.begin());
}

// False once the step has said enough by itself.
bool may_answer(CoapEngine& engine) {
  if (engine.own_answers == CoapEngine::kMaxOwnAnswersPerStep) return false;
  ++engine.own_answers;
  return true;
}

void answer_again(CoapEngine& engine, const CoapExchange& exchange) {
  if (exchange.length == 0 || !may_answer(engine)) {
    LWM2M_DEBUG("Repeated message %u: dropped", exchange.mid);
    return;
  }
  LWM2M_DEBUG("Repeated message %u: answered as before", exchange.mid);
  NetworkSocket_Send(engine.endpoint, exchange.peer, exchange.answer());
}

// A request by SMS for a Server instance is answered over UDP, to that server.
void follow_sms_path(CoapEngine& engine, std::string_view path) {
  if (take_id(path) != kServerObject) return;
  const auto instance = take_id(path);
  if (!instance) return;
  LWM2M_DEBUG("  Calling Handle SrcAddress: matches(%d) srvInstance %d ", take_id(path) ? 3 : 2,
              *instance);
  if (const auto server = engine.service.sms_reply_address(*instance)) engine.peer = server;
}

// Narrows the payload to the block that was asked for, or to the first if it is too long for one.
void select_block(const CoapMessage& request, CoapMessage& response) {
  const util::Bytes whole = response.payload;
  if (response.code != CoapCode::kContent) return;
  if (!request.block2 && whole.size() <= kMaxChunkSize) return;

  CoapBlock wanted{.number = 0, .more = false, .size = kMaxChunkSize};
  if (request.block2) {
    if ((*request.block2 & kBlockSizeBits) == kReservedBlockSize) {
      response.code = CoapCode::kBadRequest;
      response.payload = util::as_bytes("ReservedBlockSize");
      return;
    }
    wanted = CoapBlock::decode(*request.block2);
    LWM2M_DEBUG("Blockwise: block request %u (%u/%u) @ %u bytes\n", wanted.number, wanted.size,
                kMaxChunkSize, wanted.offset());
    // The whole representation is made first and sliced here, so every resource is unaware.
    LWM2M_DEBUG("Blockwise: unaware resource with payload length %u/%u\n",
                static_cast<unsigned>(whole.size()), std::min(wanted.size, kMaxChunkSize));
  } else {
    LWM2M_DEBUG("Blockwise: no block option for blockwise resource, using block size %u\n",
                kMaxChunkSize);
  }
  const uint32_t offset = wanted.offset();
  if (offset > 0 && offset >= whole.size()) {
    LWM2M_DEBUG("handle_incoming_data(): block_offset >= response->payload_len\n");
    response.code = CoapCode::kBadOption;
    response.payload = util::as_bytes("BlockOutOfScope");
    return;
  }
  const uint16_t size = std::min(wanted.size, kMaxChunkSize);
  const util::Bytes rest = whole.subspan(offset);
  response.block2 = CoapBlock{offset / size, rest.size() > size, size}.encode();
  response.payload = rest.first(std::min<size_t>(rest.size(), size));
}

// A request that cannot be taken whole must not reach the service, which would store the part.
std::optional<CoapError> check_whole(const CoapMessage& request, size_t length) {
  if (request.block1) {
    LWM2M_DEBUG("Block1 NOT IMPLEMENTED\n");
    return CoapError{CoapCode::kNotImplemented, "NoBlock1Support"};
  }
  if (length > kMaxMessageSize || request.payload.size() > kMaxChunkSize) {
    return CoapError{CoapCode::kRequestTooLarge, "RequestTooLarge"};
  }
  return std::nullopt;
}

std::optional<CoapError> handle_request(CoapEngine& engine, const CoapMessage& request,
                                        size_t length) {
  if (const auto error = check_whole(request, length)) return error;
  if (!has_room_for(engine, request)) {
    LWM2M_WARNING("No room to remember message %u: refused", request.mid);
    return CoapError{CoapCode::kServiceUnavailable, "NoRoomForExchange",
                     seconds_until_room(engine)};
  }
  auto transaction = CoapTransaction_New(*engine.peer, kResponsePacketSize);
  if (!transaction) return CoapError{CoapCode::kServiceUnavailable, "NoFreeTraBuffer"};

  const bool confirmable = request.type == CoapType::kConfirmable;
  CoapMessage response{.type = confirmable ? CoapType::kAcknowledgement : CoapType::kNonConfirmable,
                       .code = CoapCode::kContent,
                       .mid = confirmable ? request.mid : CoapEngine_NextMid(engine),
                       .token = request.token};
  Value storage;
  if (!engine.service.serve(*engine.peer, request, response, storage)) {
    LWM2M_DEBUG("Clearing transaction for NO RESPONSE case");
    remember_exchange(engine, request, {});
    return std::nullopt;
  }
  select_block(request, response);
  if (!CoapTransaction_Serialize(*transaction, response)) {
    return CoapError{CoapCode::kInternalError, "Serialized header exceeds COAP_MAX_HEADER_SIZE"};
  }
  remember_exchange(engine, request, transaction->packet);
  CoapTransaction_Send(engine.transactions, std::move(*transaction));
  return std::nullopt;
}

// A response that comes in a message of its own, after an empty ACK or in place of one.
bool handle_separate_response(CoapEngine& engine, const CoapMessage& message) {
  const bool confirmable = message.type == CoapType::kConfirmable;
  auto* open = CoapTransaction_FindByToken(engine.transactions, *engine.peer, message.token);
  if (!open) {
    if (message.observe) LWM2M_DEBUG("Observe [%u]\n", *message.observe);  // Observes nothing.
    // A confirmable message that nothing waits for is refused, so that its sender stops.
    if (confirmable) send_at_once(engine, {.type = CoapType::kReset, .mid = message.mid});
    return false;
  }
  LWM2M_DEBUG("Separate response to %u", open->mid);
  if (confirmable) {
    const CoapMessage ack{.type = CoapType::kAcknowledgement, .mid = message.mid};
    std::array<uint8_t, kCoapFixedHeaderSize> packet;
    const size_t length = CoapMessage_Serialize(ack, packet);
    remember_exchange(engine, message, std::span(packet).first(length));
    send_at_once(engine, ack);
  }
  const CoapTransaction request = std::move(*open);
  CoapTransaction_Free(engine.transactions, open);
  engine.service.on_reply(request, message);
  return true;
}

// A piggy-backed response answers the request of its token (RFC 7252, 5.3.2). Older servers send
// none at all, and are believed.
bool answers(const CoapTransaction& request, const CoapMessage& reply) {
  if (reply.code == CoapCode::kEmpty || reply.token.empty() || !request.token) return true;
  return std::ranges::equal(*request.token, reply.token);
}

bool handle_response(CoapEngine& engine, const CoapMessage& message) {
  if (message.type == CoapType::kConfirmable || message.type == CoapType::kNonConfirmable) {
    return handle_separate_response(engine, message);
  }
  if (message.type == CoapType::kAcknowledgement) LWM2M_DEBUG("Received ACK\n");
  if (message.type == CoapType::kReset) {
    LWM2M_DEBUG("Received RST\n");
    engine.service.on_reset(*engine.peer, message.mid);
  }
  auto* open = CoapTransaction_FindByMid(engine.transactions, *engine.peer, message.mid);
  if (!open) return message.type == CoapType::kReset;
  if (!answers(*open, message)) {
    LWM2M_WARNING("Dropped a reply to %u with the token of another request", message.mid);
    return false;
  }
  if (message.type == CoapType::kAcknowledgement && message.code == CoapCode::kEmpty) {
    // The response follows in a message of its own, matched by the token.
    LWM2M_DEBUG("Empty ACK: waiting for the response to %u", message.mid);
    open->acknowledged = open->token.has_value();
    if (open->acknowledged) return false;
  }
  // Off the list first: the service may make new requests.
  const CoapTransaction request = std::move(*open);
  CoapTransaction_Free(engine.transactions, open);
  engine.service.on_reply(request, message);
  return true;
}

// True when the message reached the service; what the engine answers by itself costs no step.
bool handle_message(CoapEngine& engine, util::MutableBytes bytes, bool by_sms) {
  CoapMessage message;
  const auto error = CoapMessage_Parse(message, bytes);
  log_message(message);
  if (by_sms && !error) follow_sms_path(engine, message.uri_path.value_or(""));
  if (!engine.peer) return false;

  if (error) {
    if (may_answer(engine)) send_error(engine, message.mid, *error);
    return false;
  }
  forget_old_exchanges(engine);
  if (const CoapExchange* taken = find_exchange(engine, message)) {
    answer_again(engine, *taken);
    return false;
  }
  if (message.is_request()) {
    const auto refusal = handle_request(engine, message, bytes.size());
    if (refusal) send_error(engine, message.mid, *refusal, message.token);
    return true;
  }
  if (message.type == CoapType::kConfirmable && message.code == CoapCode::kEmpty) {
    LWM2M_DEBUG("Received Ping\n");
    send_at_once(engine, {.type = CoapType::kReset, .mid = message.mid});
    return false;
  }
  return handle_response(engine, message);
}

// The length of the next message, 0 for a datagram that held none; nothing when none waited.
std::optional<size_t> receive_datagram(CoapEngine& engine) {
  Address sender;
  const auto length = NetworkSocket_Receive(engine.endpoint, engine.buffer, sender);
  if (length > 0) engine.peer = sender;
  return length;
}

// Whether there was a message or a datagram to take, and whether the service got to work on it.
struct Taken {
  bool any;
  bool worked;
};

Taken take_one(CoapEngine& engine) {
  Agent& agent = engine.endpoint.agent;
  const size_t sms_length = agent.next_sms_message(engine.buffer);
  const bool by_sms = sms_length > 0;
  if (by_sms) LWM2M_DEBUG("SMS coap recv!");
  const auto length = by_sms ? std::optional(sms_length) : receive_datagram(engine);
  if (!length) return {false, false};
  // Without a message id there is nothing to answer.
  if (*length < kCoapFixedHeaderSize) return {true, false};

  if (!agent.is_context_active()) {
    LWM2M_DEBUG("receiving UDP datagram But context is not Active. SKIP it. ");
    return {true, false};
  }
  LWM2M_DEBUG("receiving UDP datagram from: %s Length: %zu\n",
              by_sms ? "SMS" : address_text(*engine.peer).c_str(), *length);
  return {true, handle_message(engine, std::span(engine.buffer).first(*length), by_sms)};
}

}  // namespace

CoapEngine::CoapEngine(NetworkSocket& socket, CoapService& handler)
    : endpoint(socket), service(handler), last_mid(random_mid()) {}

uint16_t CoapEngine_NextMid(CoapEngine& engine) { return ++engine.last_mid; }

uint16_t CoapEngine_PeekMid(const CoapEngine& engine) {
  return static_cast<uint16_t>(engine.last_mid + 1);
}

void drain(CoapEngine& engine) {
  for (size_t read = 0; read < CoapEngine::kMaxDatagramsPerStep; ++read) {
    const Taken taken = take_one(engine);
    if (!taken.any || taken.worked) return;
  }
  LWM2M_DEBUG("Read %zu datagrams in one step: the rest waits", CoapEngine::kMaxDatagramsPerStep);
}

void coap_receive(CoapEngine& engine) {
  engine.own_answers = 0;
  drain(engine);
  size_t& dropped = engine.endpoint.strangers_dropped;
  if (dropped > 1) LWM2M_DEBUG("Dropped %zu datagrams of strangers in this step", dropped);
  dropped = 0;
}

}  // namespace lwm2m
