// Sits between the CoAP engine and the datagram socket, and decides for each peer whether traffic
// goes plain or through DTLS. Outgoing messages go straight to the socket or through a session,
// which sends its records back through send_record(). Incoming datagrams are first matched to a
// known peer; those of secure peers go to the session, which hands plain messages to deliver(),
// and these wait in the inbox until they are fetched. Resolved addresses are cached by origin, and
// the cache also helps to recognise senders.
#define LWM2M_LOG_SOURCE "network_abstraction_pondrix"

#include "lwm2m/coap/network.h"

#include <algorithm>

#include "lwm2m/coap/uri.h"
#include "lwm2m/common/log.h"

namespace lwm2m {
namespace {

using HostText = util::FixedText<kMaxHostLength>;

std::optional<Address> look_up(NetworkSocket& socket, const CoapUri& uri) {
  // A bracketed host is an address already and needs no DNS.
  if (uri.bracketed) return NetworkAddress_FromText(socket, uri.host, uri.port);
  HostText name;
  if (!name.assign(uri.host)) return std::nullopt;
  const uint8_t cid = socket.agent.cid();
  // IPv4 is preferred; IPv6 is asked for just when that look-up finds nothing, so a name with both
  // gets its IPv4 address.
  if (const auto address = socket.udp.look_up_host(name.c_str(), Address::Family::kIpv4, cid)) {
    const auto& host = address->host;
    LWM2M_DEBUG("Resolved address: %d.%d.%d.%d", host[0], host[1], host[2], host[3]);
    return address;
  }
  return socket.udp.look_up_host(name.c_str(), Address::Family::kIpv6, cid);
}

void remember(NetworkSocket& socket, std::string_view origin, const Address& address) {
  // Takes the first free entry. When none is free the address is simply not kept, and the next use
  // looks it up again.
  for (auto& entry : socket.cache) {
    if (!entry.origin.empty()) continue;
    entry.address = address;
    if (entry.origin.assign(origin)) LWM2M_DEBUG("Address add: %s\n", entry.origin.c_str());
    return;
  }
}

// Whether a sender must speak DTLS; nothing for a stranger. The cache comes last: it also knows
// servers that the Security object no longer names, whose answers may still be on their way.
std::optional<bool> is_secure(NetworkSocket& socket, const Address& sender) {
  if (DtlsSession_Exists(socket.sessions, sender)) return true;
  if (const auto server = socket.core.find_peer(sender)) return server->secure;
  for (const auto& entry : socket.cache) {
    if (!entry.origin.empty() && entry.address.same_endpoint(sender)) return entry.address.secure;
  }
  return std::nullopt;
}

size_t take_decrypted(NetworkSocket& socket, util::MutableBytes buffer, Address& sender) {
  if (socket.inbox.empty()) return 0;
  const auto& message = socket.inbox.front();
  // `message` refers into the inbox, so the length, bytes and sender must all be copied out before
  // the erase. What does not fit the buffer is lost with the entry.
  const size_t length = std::min(message.bytes.size(), buffer.size());
  std::copy_n(message.bytes.begin(), length, buffer.begin());
  sender = message.sender;
  socket.inbox.erase(socket.inbox.begin());
  return length;
}

// Every datagram of the client leaves through here, records of DTLS too.
bool sendUDP(NetworkSocket& socket, const Address& receiver, util::Bytes datagram) {
  const bool sent = socket.udp.send(receiver, datagram);
  socket.last_error =
      sent ? NetworkSocket::LastError::kNone : NetworkSocket::LastError::kSendFailed;
  return sent;
}

}  // namespace

NetworkSocket::~NetworkSocket() {
  DtlsSession_FreeAll(sessions);  // They take their leave through the socket.
  udp.close();
}

bool NetworkSocket::send_record(const Address& peer, util::Bytes record) {
  return sendUDP(*this, peer, record);
}

void NetworkSocket::deliver(const Address& peer, util::Bytes plain) {
  DecryptedMessage message{peer, {}};
  // The bytes are copied, as the inbox outlasts the call. If memory runs out, this message is
  // dropped and those already queued stay.
  if (!message.bytes.assign(plain) || !inbox.push_back(std::move(message))) {
    LWM2M_ERROR("No memory for a decrypted message");
  }
}

Psk NetworkSocket::find_psk(const Address& peer) {
  const auto server = core.find_peer(peer);
  // An unknown peer gets an empty key.
  return server ? server->psk : Psk{};
}

std::optional<Address> NetworkAddress_Resolve(NetworkSocket& socket, std::string_view text) {
  const auto uri = parse_coap_uri(text);
  if (!uri) return std::nullopt;
  for (const auto& entry : socket.cache) {
    // A hit returns the stored port and secure flag without comparing them with the URI.
    if (entry.origin == uri->origin) return entry.address;
  }
  auto address = look_up(socket, *uri);
  if (!address) return std::nullopt;
  // Both must be set before the address is remembered: the cached copy is returned as it is later
  // on, and is_secure() answers from its flag.
  address->port = uri->port;
  address->secure = uri->secure;
  remember(socket, uri->origin, *address);
  return address;
}

std::optional<Address> NetworkAddress_FromText(NetworkSocket& socket, std::string_view host,
                                               uint16_t port) {
  HostText text;
  if (!text.assign(host)) return std::nullopt;
  auto address = socket.udp.parse_host(text.c_str());
  if (address) address->port = port;
  return address;
}

bool NetworkSocket_StartListening(NetworkSocket& socket, std::string_view local_address,
                                  uint16_t port) {
  const auto local = local_address.empty() ? Address{.port = port}
                                           : NetworkAddress_FromText(socket, local_address, port);
  if (!local) {
    LWM2M_ERROR("Failed to bind port: %d", port);
    return false;
  }
  if (!socket.udp.open(*local, socket.agent.cid())) {
    LWM2M_ERROR("Failed to start listening");
    return false;
  }
  LWM2M_INFO("Bind port: %d", port);
  return true;
}

bool NetworkSocket_SetCid(NetworkSocket& socket, uint8_t cid) { return socket.udp.set_cid(cid); }

std::optional<size_t> NetworkSocket_Receive(NetworkSocket& socket, util::MutableBytes buffer,
                                            Address& sender) {
  // Messages left from an earlier datagram come first, so their order holds and the socket is not
  // read until the inbox is empty.
  if (!socket.inbox.empty()) return take_decrypted(socket, buffer, sender);

  const size_t length = socket.udp.receive(buffer, sender);
  if (length == 0) return std::nullopt;
  const auto secure = is_secure(socket, sender);
  if (!secure) {
    // A flood of strangers costs the trace a line or two a step, not a line a datagram.
    if (socket.strangers_dropped++ == 0) {
      LWM2M_DEBUG("Dropped a datagram from %s, which is no server", address_text(sender).c_str());
    }
    // Not nullopt, which would tell the caller that nothing more is waiting; 0 lets it go on to
    // the next datagram.
    return 0;
  }
  // The socket does not fill this in, and the session and the caller both get the address with it.
  sender.secure = *secure;
  if (!sender.secure) return length;
  // The result arrives through deliver(), in the inbox. A handshake record leaves it empty and
  // gives 0; with several messages the first is returned now and the rest by later calls.
  DtlsSession_Decrypt(socket.sessions, sender, buffer.first(length));
  return take_decrypted(socket, buffer, sender);
}

uint32_t NetworkSocket_Connection(NetworkSocket& socket, const Address& peer) {
  return peer.secure ? DtlsSession_Connection(socket.sessions, peer) : 0;
}

SendResult NetworkSocket_Send(NetworkSocket& socket, const Address& receiver, util::Bytes message) {
  if (!receiver.secure) {
    const SendResult result =
        sendUDP(socket, receiver, message) ? SendResult::kSent : SendResult::kFailed;
    LWM2M_DEBUG("NetworkSocket_Send: result %d, networkSocket->LastError %d\n",
                static_cast<int>(result), static_cast<int>(socket.last_error));
    return result;
  }
  LWM2M_DEBUG("NetworkSocket_Send: DTLS, bufferLength %zu\n", message.size());
  // The records leave through send_record(), so `last_error` is kept up to date on this path too.
  return DtlsSession_Encrypt(socket.sessions, receiver, message);
}

}  // namespace lwm2m
