// Joins the client core to the CoAP engine and the DTLS sessions. start() builds a Stack that owns
// all of the protocol state and stop() drops it; in between, process() takes in what arrived and
// drives what is waiting. A request or a notification becomes a CoapMessage, is serialized into a
// transaction of its own and is handed to the engine. Sending, resolving and process() use the
// stack without a check, so they need a successful start() first, while the calls for the CID and
// the alert counts also work without one.
#define LWM2M_LOG_SOURCE "coap_binding"

#include "lwm2m/coap/binding.h"

#include "lwm2m/coap/core_service.h"
#include "lwm2m/coap/uri.h"
#include "lwm2m/common/log.h"
#include "platform/system.h"

namespace lwm2m {
namespace {

// Sized to the message: a Register with a long endpoint name and many links must go out whole.
std::optional<CoapTransaction> transaction_for(const Address& peer, const CoapMessage& message) {
  auto transaction = CoapTransaction_New(peer, CoapMessage_SizeLimit(message));
  if (!transaction || !CoapTransaction_Serialize(*transaction, message)) return std::nullopt;
  return transaction;
}

}  // namespace

// The engine is built from references to the other two, so it is declared last and destroyed
// first.
struct CoapBinding::Stack {
  Stack(DatagramSocket& socket, Agent& agent, TransportListener& core)
      : network(socket, agent, core), service(core) {}

  NetworkSocket network;
  CoreService service;
  CoapEngine engine{network, service};
};

CoapBinding::CoapBinding(Agent& agent, DatagramSocket& socket) : agent_(agent), socket_(socket) {}

// Defined here because the owning pointer needs the complete Stack to destroy it.
CoapBinding::~CoapBinding() = default;

bool CoapBinding::start(std::string_view local_address, uint16_t port,
                        TransportListener& listener) {
  // A second start keeps the running stack and ignores its arguments.
  if (stack_) return true;
  auto stack = kvax::try_make_unique<Stack>(socket_, agent_, listener);
  if (!stack) {
    LWM2M_ERROR("Failed to allocate CoAP context");
    return false;
  }
  if (!NetworkSocket_StartListening(stack->network, local_address, port)) return false;
  // Kept only once it listens, so a failed start leaves no stack and can be tried again.
  stack_ = std::move(stack);
  return true;
}

void CoapBinding::stop() { stack_.reset(); }

void CoapBinding::process() {
  // Input goes first, so a reply that has already arrived is taken before the transactions are
  // checked.
  coap_receive(stack_->engine);
  DtlsSession_CheckRetransmit(stack_->network.sessions);
  CoapTransaction_CheckAll(stack_->engine.transactions);
}

void CoapBinding::post(const ClientRequest& request) { send_request(CoapCode::kPost, request); }

void CoapBinding::remove(const ClientRequest& request) { send_request(CoapCode::kDelete, request); }

void CoapBinding::send_request(CoapCode method, const ClientRequest& request) {
  const auto peer = resolve(request.uri);
  if (!peer) return;
  // The key has to be there before the send below, which may open the handshake.
  if (peer->secure) DtlsSession_SetPsk(stack_->network.sessions, *peer, request.psk);
  LWM2M_INFO("Coap request: %.*s", static_cast<int>(request.uri.size()), request.uri.data());

  CoapEngine& engine = stack_->engine;
  RequestToken token;
  platform::random_bytes(token);
  // Only peeked: the id is used up further down, once the request is known to be new and to fit in
  // memory.
  CoapMessage message{.code = method, .mid = CoapEngine_PeekMid(engine), .token = token};
  // Relies on resolve() having turned down a URI that does not parse.
  message.set_uri(parse_coap_uri(request.uri)->reference);
  set_content(message, request.content_type, request.payload);
  auto transaction = transaction_for(*peer, message);
  if (!transaction) return;

  // The new transaction is dropped here and its id stays free for the next request.
  if (auto* waiting = CoapTransaction_IsDuplicate(engine.transactions, *transaction)) {
    LWM2M_ERROR("NOT Sending transaction - duplicated request with current mid: [%d]", message.mid);
    waiting->tag = request.tag;  // Its reply now answers this request.
    return;
  }
  transaction->tag = request.tag;
  transaction->token = token;
  transaction->path.append('/');
  // A URI without a path gives "/".
  transaction->path.append(message.uri_path.value_or(""));
  CoapEngine_NextMid(engine);
  LWM2M_DEBUG("Sending transaction [%d]: %p", message.mid,
              static_cast<void*>(transaction->packet.data()));
  CoapTransaction_Send(engine.transactions, std::move(*transaction));
}

std::optional<uint16_t> CoapBinding::notify(const Notification& notification) {
  LWM2M_DEBUG("Coap notify: %s", address_uri(notification.peer).c_str());
  CoapMessage message{.type = CoapType::kNonConfirmable,
                      .code = CoapCode::kContent,
                      .mid = CoapEngine_NextMid(stack_->engine),
                      .token = notification.token,
                      .observe = notification.sequence};
  set_content(message, notification.content_type, notification.payload);
  auto transaction = transaction_for(notification.peer, message);
  if (!transaction) return std::nullopt;
  CoapTransaction_Send(stack_->engine.transactions, std::move(*transaction));
  // The core knows a later Reset by this id. It tells that the message was handed over, not that
  // it has left.
  return message.mid;
}

std::optional<Address> CoapBinding::resolve(std::string_view uri) {
  return NetworkAddress_Resolve(stack_->network, uri);
}

// Nothing of the old session goes out on the new one: what waited for it is of another
// registration.
void CoapBinding::close_secure_session(std::string_view uri) {
  const auto peer = resolve(uri);
  if (!peer) return;
  DtlsSession_Close(stack_->network.sessions, *peer);
  // This applies to a plain peer as well, which has no session to close.
  CoapTransaction_DropUnsent(stack_->engine.transactions, *peer);
}

bool CoapBinding::set_cid(uint8_t cid) {
  return stack_ && NetworkSocket_SetCid(stack_->network, cid);
}

uint32_t CoapBinding::highest_alert_count() {
  return stack_ ? DtlsSession_HighestAlertCount(stack_->network.sessions) : 0;
}

void CoapBinding::reset_alert_counts() {
  if (stack_) DtlsSession_ResetAlertCounts(stack_->network.sessions);
}

}  // namespace lwm2m
