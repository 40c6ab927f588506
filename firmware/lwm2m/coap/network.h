// What lies below the CoAP engine: it turns URIs into addresses, passes the traffic of secure
// addresses through DTLS, and keeps strangers out.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "kvax/os/string.h"
#include "lwm2m/coap/datagram_socket.h"
#include "lwm2m/common/agent.h"
#include "lwm2m/common/transport.h"
#include "lwm2m/dtls/session.h"

namespace lwm2m {

struct NetworkSocket final : DtlsLink {
  struct CachedAddress {
    kvax::String origin;  // Empty in a free entry.
    Address address;
  };
  struct DecryptedMessage {
    Address sender;
    kvax::Buffer bytes;
  };
  static constexpr size_t kCacheSize = 5;
  // Of the latest datagram sent, plain or as a DTLS record; numbered as the field traces know them.
  enum class LastError : uint8_t { kNone = 0, kSendFailed = 4 };

  NetworkSocket(DatagramSocket& udp_socket, Agent& owner, TransportListener& listener)
      : udp(udp_socket), agent(owner), core(listener) {}
  ~NetworkSocket();

  bool send_record(const Address& peer, util::Bytes record) override;
  void deliver(const Address& peer, util::Bytes plain) override;
  Psk find_psk(const Address& peer) override;

  DatagramSocket& udp;
  Agent& agent;
  TransportListener& core;
  LastError last_error = LastError::kNone;
  std::array<CachedAddress, kCacheSize> cache;
  DtlsSessions sessions{*this};
  // A datagram can hold several records, and each is a message of its own.
  kvax::Vector<DecryptedMessage> inbox;
  // Datagrams of strangers dropped since the engine last said how many.
  size_t strangers_dropped = 0;
};

// A sixth server is looked up at each use.
std::optional<Address> NetworkAddress_Resolve(NetworkSocket& socket, std::string_view uri);
std::optional<Address> NetworkAddress_FromText(NetworkSocket& socket, std::string_view host,
                                               uint16_t port);

// Without a local address it listens on any address of both families.
bool NetworkSocket_StartListening(NetworkSocket& socket, std::string_view local_address,
                                  uint16_t port);

// Moves the sockets to the local address of another data context.
bool NetworkSocket_SetCid(NetworkSocket& socket, uint8_t cid);

// The length of one message from a server, cut to `buffer`: 0 for a datagram that held none, such
// as handshake traffic, a stranger's or a record that is not authentic. Nothing when no datagram
// was waiting.
std::optional<size_t> NetworkSocket_Receive(NetworkSocket& socket, util::MutableBytes buffer,
                                            Address& sender);

// The number of the DTLS connection that is up with `peer` now, 0 for a plain peer or none.
uint32_t NetworkSocket_Connection(NetworkSocket& socket, const Address& peer);

SendResult NetworkSocket_Send(NetworkSocket& socket, const Address& receiver, util::Bytes message);

}  // namespace lwm2m
