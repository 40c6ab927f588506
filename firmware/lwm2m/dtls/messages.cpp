// Reads and writes the bodies of handshake messages and decides which offers of a peer will do.
// Parsers take the fields in turn from a ByteReader and report a bad message as an alert or an
// empty optional; the length checks sit in a few helpers for vectors. Writers append to a body,
// and MessageBuilder::finish puts the header before it. A ClientHello is read in steps:
// parse_client_hello splits it around the cookie, and is_acceptable and
// asks_for_renegotiation_info each read the part after it.
#define LWM2M_LOG_SOURCE "dtls"

#include "lwm2m/dtls/messages.h"

#include <algorithm>

#include "lwm2m/common/log.h"
#include "lwm2m/dtls/record.h"
#include "platform/system.h"

namespace lwm2m::dtls {
namespace {

constexpr uint16_t kPskWithAes128Ccm8 = 0xC0A8;
constexpr uint8_t kNullCompression = 0;

enum class Extension : uint16_t {
  kSupportedGroups = 10,
  kPointFormats = 11,
  kClientCertificateType = 19,
  kServerCertificateType = 20,
  kEncryptThenMac = 22,
  kRenegotiationInfo = 0xFF01,
};
// What a client offers in place of an empty renegotiation_info (RFC 5746, 3.3).
constexpr uint16_t kRenegotiationInfoScsv = 0x00FF;
// renegotiation_info of a first handshake: an empty renegotiated_connection.
constexpr uint8_t kNoRenegotiatedConnection[] = {0};
constexpr uint16_t kSecp256r1 = 23;
constexpr uint8_t kUncompressedPoints = 0;
constexpr uint8_t kRawPublicKey = 2;

// A field that its length precedes in `width` bytes.
std::optional<util::Bytes> take_vector(util::ByteReader& in, size_t width) {
  // Empty when the length itself is cut off or promises more bytes than are left.
  const auto length = in.be<uint16_t>(width);
  return length ? in.take(*length) : std::nullopt;
}

// The same where nothing may follow it.
std::optional<util::Bytes> only_vector(util::Bytes bytes, size_t width) {
  // With a width of 2, the bytes 00 02 61 62 give the two last ones, while 00 01 61 62 give
  // nothing because one byte is left over.
  util::ByteReader in(bytes);
  const auto vector = take_vector(in, width);
  return in.empty() ? vector : std::nullopt;
}

// Looks for `wanted` among values of `width` bytes each. A list that could not be read counts as
// empty, so callers can pass the result of take_vector on without a check.
bool lists(std::optional<util::Bytes> list, size_t width, uint16_t wanted) {
  util::ByteReader in(list.value_or(util::Bytes{}));
  while (const auto value = in.be<uint16_t>(width)) {
    if (*value == wanted) return true;
  }
  return false;
}

// Tells whether the handshake can go on with this extension. Where the sender lists what it
// supports, one usable entry is enough.
bool is_met(Extension type, util::Bytes data, Role sender) {
  switch (type) {
    case Extension::kSupportedGroups:
      return lists(only_vector(data, 2), 2, kSecp256r1);
    case Extension::kPointFormats:
      return lists(only_vector(data, 1), 1, kUncompressedPoints);
    case Extension::kClientCertificateType:
    case Extension::kServerCertificateType:
      // A client lists the certificate types that it can handle, while a server names the one it
      // has chosen, without a length before it.
      if (sender == Role::kClient) return lists(only_vector(data, 1), 1, kRawPublicKey);
      return data.size() == 1 && data[0] == kRawPublicKey;
    case Extension::kEncryptThenMac:
      // The extension concerns block ciphers with a separate MAC and changes nothing for CCM.
      LWM2M_INFO("skipped encrypt-then-mac extension\n");
      return true;
    case Extension::kRenegotiationInfo:
      // Connections are never renegotiated, so each handshake is a first one.
      return std::ranges::equal(data, kNoRenegotiatedConnection);
  }
  // The type comes straight from the message and may be a value without an enumerator. Unknown
  // extensions are passed over, not refused.
  LWM2M_WARNING("unsupported tls extension: %i\n", static_cast<int>(type));
  return true;
}

// Calls `visit` with each extension of a hello; false when the list is malformed or `visit` is.
template <typename Visit>
bool for_each_extension(util::Bytes end_of_hello, Visit visit) {
  // A hello may end without a list of extensions, which differs from a list that is cut off.
  if (end_of_hello.empty()) return true;
  const auto list = only_vector(end_of_hello, 2);
  if (!list) return false;
  for (util::ByteReader in(*list); !in.empty();) {
    const auto type = in.be16();
    const auto data = take_vector(in, 2);
    if (!type || !data || !visit(Extension{*type}, *data)) return false;
  }
  return true;
}

bool extensions_are_met(util::Bytes end_of_hello, Role sender) {
  return for_each_extension(end_of_hello, [sender](Extension type, util::Bytes data) {
    return is_met(type, data, sender);
  });
}

// What both hellos begin with. Sessions are never resumed, so the session id is skipped.
std::optional<uint16_t> take_hello_start(util::ByteReader& in, Random& random) {
  // The version is returned, not judged, so that a caller can tell a malformed hello from one of
  // another version. `random` is written only if all three fields are there.
  const auto version = in.be16();
  const auto bytes = in.take(random.size());
  if (!version || !bytes || !take_vector(in, 1)) return std::nullopt;
  std::ranges::copy(*bytes, random.begin());
  return version;
}

void write_hello_start(util::ByteWriter& out, const Random& random) {
  // The last byte is the length of an empty session id.
  out.be16(kVersion12).bytes(random).u8(0);
}

Alert unknown_version() {
  LWM2M_ERROR("unknown DTLS version\n");
  return fatal(AlertCode::kProtocolVersion);
}

}  // namespace

// Types are cast from a received byte, so a value outside the table has to be expected.
const char* name_of(HandshakeType type) {
  constexpr std::pair<HandshakeType, const char*> kNames[] = {
      {HandshakeType::kHelloRequest, "hello_request"},
      {HandshakeType::kClientHello, "client_hello"},
      {HandshakeType::kServerHello, "server_hello"},
      {HandshakeType::kHelloVerifyRequest, "hello_verify_request"},
      {HandshakeType::kCertificate, "certificate"},
      {HandshakeType::kServerKeyExchange, "server_key_exchange"},
      {HandshakeType::kCertificateRequest, "certificate_request"},
      {HandshakeType::kServerHelloDone, "server_hello_done"},
      {HandshakeType::kCertificateVerify, "certificate_verify"},
      {HandshakeType::kClientKeyExchange, "client_key_exchange"},
      {HandshakeType::kFinished, "finished"},
  };
  for (const auto& [known, name] : kNames) {
    if (known == type) return name;
  }
  return "unknown";
}

// Takes one message off the reader, which then stands at the next. `body` and `whole` are views
// into the reader's bytes and last no longer than those do.
std::optional<Message> parse_message(util::ByteReader& in) {
  const util::Bytes start = in.rest();
  // The reads below are dereferenced without a check, which relies on a complete header being
  // there.
  if (start.size() < kHandshakeHeaderSize) return std::nullopt;
  const HandshakeType type{*in.u8()};
  const uint32_t length = *in.be24();
  const uint16_t sequence = *in.be16();
  const uint32_t fragment_offset = *in.be24();
  // The header has two lengths: `length` is that of the full message, this one that of the part at
  // hand. With a length of 40, a part of 40 at offset 0 is complete and a part of 20 is a
  // fragment.
  const auto body = in.take(*in.be24());
  if (!body) return std::nullopt;
  return Message{.type = type,
                 .sequence = sequence,
                 .is_fragment = fragment_offset != 0 || body->size() != length,
                 .body = *body,
                 .whole = start.first(kHandshakeHeaderSize + body->size())};
}

// The number is passed in at the end, so a body can be written before its place in the sequence is
// known. The result points into the builder, which must outlive its use.
util::Bytes MessageBuilder::finish(uint16_t sequence) {
  const auto length = static_cast<uint32_t>(body_.size());
  util::ByteWriter header(bytes_);
  // Offset 0 and the same length twice mark the message as unfragmented.
  header.u8(static_cast<uint8_t>(type_)).be24(length).be16(sequence).be24(0).be24(length);
  return std::span(bytes_).first(kHandshakeHeaderSize + length);
}

Random make_random() {
  Random random;
  // The order matters: the whole array is filled first, then a zero and three bytes of uptime in
  // seconds replace the first four, which leaves 28 random bytes.
  platform::random_bytes(random);
  util::ByteWriter(random).u8(0).be(platform::uptime_us() / platform::kMicrosPerSecond, 3);
  return random;
}

void write_client_hello(util::ByteWriter& out, const Random& random, util::Bytes cookie) {
  write_hello_start(out, random);
  // For the first hello the cookie is empty, and just its length of 0 is written.
  out.be(cookie.size(), 1).bytes(cookie);
  // Each list has one entry, so the size of the entry is also the length of the list: 2 for the
  // suites, 1 for the compression methods. No extensions follow.
  out.be16(sizeof kPskWithAes128Ccm8).be16(kPskWithAes128Ccm8);
  out.u8(sizeof kNullCompression).u8(kNullCompression);
}

std::optional<ClientHello> parse_client_hello(util::Bytes body) {
  util::ByteReader in(body);
  Random random;
  if (!take_hello_start(in, random)) return std::nullopt;
  // Must be taken before the cookie is read, as it ends where the reader stands. With an empty
  // session id it has 2 + 32 + 1 = 35 bytes.
  const util::Bytes before_cookie = body.first(body.size() - in.remaining());
  const auto cookie = take_vector(in, 1);
  if (!cookie) return std::nullopt;
  return ClientHello{random, before_cookie, *cookie, in.rest()};
}

// The suites, the compression methods and the extensions share one reader, so they must be read in
// this order. A field that is cut off counts as an empty list and makes the hello unacceptable.
bool is_acceptable(const ClientHello& hello) {
  util::ByteReader in(hello.after_cookie);
  if (!lists(take_vector(in, 2), 2, kPskWithAes128Ccm8)) {
    LWM2M_WARNING("No matching cipher found\n");
    return false;
  }
  return lists(take_vector(in, 1), 1, kNullCompression) &&
         extensions_are_met(in.rest(), Role::kClient);
}

bool asks_for_renegotiation_info(const ClientHello& hello) {
  util::ByteReader in(hello.after_cookie);
  const auto suites = take_vector(in, 2);
  // A client may ask through this value among its suites or through the extension itself; either
  // will do.
  if (lists(suites, 2, kRenegotiationInfoScsv)) return true;
  bool asked = false;
  // Steps over the compression methods to reach the extensions.
  if (!take_vector(in, 1)) return false;
  for_each_extension(in.rest(), [&asked](Extension type, util::Bytes) {
    asked = asked || type == Extension::kRenegotiationInfo;
    return true;
  });
  return asked;
}

void write_hello_verify_request(util::ByteWriter& out, util::Bytes cookie) {
  out.be16(kVersion12).be(cookie.size(), 1).bytes(cookie);
}

Failure parse_hello_verify_request(util::Bytes body, util::Bytes& cookie) {
  util::ByteReader in(body);
  const auto version = in.be16();
  const auto received = take_vector(in, 1);
  if (!version || !received) return fatal(AlertCode::kDecodeError);
  // A server may put DTLS 1.0 into this message whatever version it goes on to negotiate (RFC
  // 6347, 4.2.1). The ServerHello has to say 1.2.
  if (*version != kVersion12 && *version != kVersion10) return unknown_version();
  if (received->size() > kMaxCookieLength) {
    LWM2M_WARNING("the cookie is too long\n");
    return fatal(AlertCode::kHandshakeFailure);
  }
  cookie = *received;
  return kNoFailure;
}

void write_server_hello(util::ByteWriter& out, const Random& random, bool renegotiation_info) {
  write_hello_start(out, random);
  out.be16(kPskWithAes128Ccm8).u8(kNullCompression);
  // A server may send the extension only to a client that asked, so without it the hello ends
  // here, with no empty list.
  if (!renegotiation_info) return;
  constexpr size_t kExtensionHeader = 4;
  // The list has 4 + 1 = 5 bytes: type, data length and one zero. With its own length before it,
  // that is 00 05 FF 01 00 01 00.
  out.be16(kExtensionHeader + sizeof kNoRenegotiatedConnection);
  out.be16(static_cast<uint16_t>(Extension::kRenegotiationInfo));
  out.be16(sizeof kNoRenegotiatedConnection).bytes(kNoRenegotiatedConnection);
}

Failure parse_server_hello(util::Bytes body, Random& random) {
  util::ByteReader in(body);
  const auto version = take_hello_start(in, random);
  const auto cipher = in.be16();
  const auto compression = in.u8();
  // One check covers all the reads before it. It comes first so that a truncated hello is reported
  // as malformed and not as a wrong version or cipher.
  if (!version || !cipher || !compression) return fatal(AlertCode::kDecodeError);
  if (*version != kVersion12) return unknown_version();
  if (*cipher != kPskWithAes128Ccm8) {
    LWM2M_ERROR("unsupported cipher 0x%02x 0x%02x\n", *cipher >> 8, *cipher & 0xFF);
    return fatal(AlertCode::kInsufficientSecurity);
  }
  if (*compression != kNullCompression) {
    LWM2M_ERROR("unsupported compression method 0x%02x\n", *compression);
    return fatal(AlertCode::kInsufficientSecurity);
  }
  // A malformed list of extensions ends in the same alert as one that cannot be met.
  if (!extensions_are_met(in.rest(), Role::kServer)) return fatal(AlertCode::kHandshakeFailure);
  return kNoFailure;
}

// The client's identity and the server's hint have the same form, so both key exchanges use this:
// "abc" becomes 00 03 61 62 63.
void write_identity(util::ByteWriter& out, util::Bytes identity) {
  out.be(identity.size(), 2).bytes(identity);
}

Failure parse_server_key_exchange(util::Bytes body, util::Bytes& hint) {
  if (body.size() < sizeof(uint16_t)) {
    LWM2M_WARNING("the packet length does not match the expected\n");
    return fatal(AlertCode::kDecodeError);
  }
  const auto received = only_vector(body, 2);
  if (!received) {
    LWM2M_WARNING("the length of the server identity hint is worng\n");
    return fatal(AlertCode::kDecodeError);
  }
  // A hint of 128 bytes passes and one of 129 is refused, although it is well formed, hence an
  // alert other than decode_error.
  if (received->size() > kMaxIdentityLength) {
    LWM2M_WARNING("please use a smaller server identity hint\n");
    return fatal(AlertCode::kInternalError);
  }
  hint = *received;
  return kNoFailure;
}

// Malformed input ends in handshake_failure here, where the server's key exchange gives
// decode_error.
Failure parse_client_key_exchange(util::Bytes body, util::Bytes& identity) {
  if (body.size() < sizeof(uint16_t)) {
    LWM2M_DEBUG("The client key exchange is too short\n");
    return fatal(AlertCode::kHandshakeFailure);
  }
  const auto received = only_vector(body, 2);
  if (!received) {
    LWM2M_DEBUG("The identity has a wrong length\n");
    return fatal(AlertCode::kHandshakeFailure);
  }
  if (received->size() > kMaxIdentityLength) {
    LWM2M_WARNING("please use a smaller client identity\n");
    return fatal(AlertCode::kInternalError);
  }
  // Still a view into `body`; on_client_key_exchange copies it. It is set on success alone.
  identity = *received;
  return kNoFailure;
}

}  // namespace lwm2m::dtls
