// The wire form of handshake messages. Every length in them comes from the network, and is checked
// against what is there.
#pragma once

#include <algorithm>
#include <optional>

#include "lwm2m/dtls/alert.h"
#include "lwm2m/dtls/keys.h"

namespace lwm2m::dtls {

inline constexpr size_t kHandshakeHeaderSize = 12;
inline constexpr size_t kMaxCookieLength = 32;
// Of the messages that are sent: a ClientHello with the longest cookie, or a key exchange with the
// longest identity.
inline constexpr size_t kLongestHelloBody = 104;
inline constexpr size_t kLongestKeyExchangeBody = sizeof(uint16_t) + kMaxIdentityLength;
inline constexpr size_t kMaxBodySize = std::max(kLongestHelloBody, kLongestKeyExchangeBody);

enum class HandshakeType : uint8_t {
  kHelloRequest = 0,
  kClientHello = 1,
  kServerHello = 2,
  kHelloVerifyRequest = 3,
  kCertificate = 11,
  kServerKeyExchange = 12,
  kCertificateRequest = 13,
  kServerHelloDone = 14,
  kCertificateVerify = 15,
  kClientKeyExchange = 16,
  kFinished = 20,
};

const char* name_of(HandshakeType type);

struct Message {
  HandshakeType type;
  uint16_t sequence;
  bool is_fragment;
  util::Bytes body;
  util::Bytes whole;  // With the header, as it is hashed.
};

std::optional<Message> parse_message(util::ByteReader& record);

// A message to send: write its body, then take the whole.
class MessageBuilder {
 public:
  explicit MessageBuilder(HandshakeType type) : type_(type) {}
  MessageBuilder(const MessageBuilder&) = delete;
  MessageBuilder& operator=(const MessageBuilder&) = delete;

  util::ByteWriter& body() { return body_; }
  util::Bytes finish(uint16_t sequence);

 private:
  HandshakeType type_;
  std::array<uint8_t, kHandshakeHeaderSize + kMaxBodySize> bytes_ = {};
  util::ByteWriter body_{std::span(bytes_).subspan(kHandshakeHeaderSize)};
};

// The time, then bytes from the chipset's generator.
Random make_random();

struct ClientHello {
  Random random;
  util::Bytes before_cookie;
  util::Bytes cookie;
  util::Bytes after_cookie;
};

void write_client_hello(util::ByteWriter& out, const Random& random, util::Bytes cookie);
std::optional<ClientHello> parse_client_hello(util::Bytes body);
// Whether it offers what this engine speaks.
bool is_acceptable(const ClientHello& hello);
// Whether the client wants to see that the server knows of secure renegotiation (RFC 5746), by
// the extension or by the signalling suite. Some clients refuse a server that does not.
bool asks_for_renegotiation_info(const ClientHello& hello);

void write_hello_verify_request(util::ByteWriter& out, util::Bytes cookie);
Failure parse_hello_verify_request(util::Bytes body, util::Bytes& cookie);

// With an empty renegotiation_info when asked for it.
void write_server_hello(util::ByteWriter& out, const Random& random, bool renegotiation_info);
Failure parse_server_hello(util::Bytes body, Random& random);

// The body of both key exchanges: an identity, or a hint at one.
void write_identity(util::ByteWriter& out, util::Bytes identity);
Failure parse_server_key_exchange(util::Bytes body, util::Bytes& hint);
Failure parse_client_key_exchange(util::Bytes body, util::Bytes& identity);

}  // namespace lwm2m::dtls
