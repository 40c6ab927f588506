// TLS and DTLS clients on the sockets of socket.h, and the store of their credentials.
#pragma once

#include "platform/socket.h"

namespace platform::tls {

// Results below 0.
inline constexpr int kFailed = -1;
inline constexpr int kWouldBlock = -2;
// A handshake that checked the server's certificate ends with one of these verdicts, or kFailed.
inline constexpr int kTrusted = -20007;
inline constexpr int kExpired = -20008;
inline constexpr int kWrongName = -20009;
inline constexpr int kExpiredAndWrongName = -20010;

// ---- The store, which outlives the power. Certificates and keys are PEM or DER.

enum class ItemType { kCertificate = 1, kCaList = 2, kPskTable = 3 };

using Bytes = std::span<const uint8_t>;

inline constexpr size_t kMaxItemName = 64;

// False for anything that cannot be read as such an item; an item of that name then stays.
bool store_ca_list(std::string_view name, std::span<const Bytes> certificates);
bool store_certificate(std::string_view name, Bytes certificate, Bytes key,
                       std::string_view pass_phrase);
// Lines of IDENTITY:HEX. A client presents the first.
bool store_psk_table(std::string_view name, Bytes table);
bool delete_item(ItemType type, std::string_view name);

// ---- Clients: credentials, and the connections that use them

enum class Client : uint32_t { kNone = 0 };

// Client::kNone when there are too many.
Client create_client();
// Ends its connections without a word to their peers.
void free_client(Client client);
// A CA list adds to those loaded before; the other items replace theirs.
bool load_item(Client client, ItemType type, std::string_view name);

// ---- Connections

// Above 0, and not used again.
using Connection = int32_t;
inline constexpr Connection kNoConnection = 0;

enum class Transport { kStream = 1, kDatagram = 2 };

enum class Protocol : uint8_t {
  kTls10 = 0x31,
  kTls11 = 0x32,
  kTls12 = 0x33,
  kDtls10 = 0xEF,
  kDtls12 = 0xED,
};

struct Settings {
  Protocol protocol = Protocol::kTls12;  // The only one spoken.
  // IANA numbers; 0 and unknown ones are skipped. With only zeros the defaults are offered.
  std::span<const uint16_t> suites;
  // Ends the handshake with a fatal alert unless a loaded CA vouches for the server.
  bool require_trust = false;
  // With require_trust: the certificates must also be within their dates by the module's calendar.
  bool check_expiry = false;
  // How far the calendar runs ahead of UTC, which the certificates' dates are in.
  int32_t calendar_zone_seconds = 0;
  // With require_trust the certificate must bear it: a host name as a DNS name (or, without any,
  // as its common name), an IPv4 or IPv6 address as an address entry; when empty, the address
  // that the socket has reached by the handshake, as an address entry. A host name is sent to the
  // server; an address never is.
  std::string_view server_name;
  // The server is asked to keep to it only with `negotiate_fragment_length`.
  uint32_t max_fragment_length = 0;
  bool negotiate_fragment_length = false;
};

Connection create_connection(Client client, Transport transport);
bool configure(Connection connection, const Settings& settings);
// The socket must be connected by the time of the handshake. It stays the caller's.
bool attach(Connection connection, net::Socket socket);
bool is_open(Connection connection);

// Waits for each of the server's flights as long as the socket's receive time-out allows, and a
// minute in all at most, whatever the socket's mode. 0 when no certificate was checked.
int handshake(Connection connection);
// Sends everything, or for DTLS one record.
int write(Connection connection, Bytes data);
// Waits as the socket does, then gives kWouldBlock. 0 when the peer has closed.
int read(Connection connection, std::span<uint8_t> buffer);
// Tells the peer and frees the connection.
int shutdown(Connection connection);

}  // namespace platform::tls
