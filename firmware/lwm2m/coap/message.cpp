// Converts between CoAP datagrams and CoapMessage, with one table, kOptions, that drives both
// directions and the size estimate. Parsing reads the fixed header, the token and then the
// options, whose values become views into the datagram; repeated path and query options are joined
// there, so the datagram must be mutable and outlive the message. Serialising walks the same table
// in order, because an option's number travels as the difference from the one before. Shortage of
// room is tested once, at the end of serialising. Block options stay plain numbers here, and
// CoapBlock packs and unpacks them.
#define LWM2M_LOG_SOURCE "coap"

#include "lwm2m/coap/message.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "lwm2m/common/log.h"
#include "lwm2m/common/transport.h"
#include "util/text.h"

namespace lwm2m {
namespace {

constexpr uint8_t kVersion = 1;
constexpr uint8_t kPayloadMarker = 0xFF;
constexpr size_t kMaxTagLength = 8;
// One first byte, up to two more for the delta and up to two more for the length.
constexpr size_t kMaxOptionHeaderSize = 5;
// The trace shows the fixed header and what follows it up to here.
constexpr size_t kDumpedBytes = 8;

// What a nibble of an option's first byte can stand for besides itself.
constexpr uint8_t kOneMoreByte = 13;
constexpr uint8_t kTwoMoreBytes = 14;
constexpr uint8_t kReservedNibble = 15;
// One more byte covers 13 to 268, so the two-byte form starts at 13 + 256.
constexpr uint32_t kTwoByteBase = 269;

constexpr uint32_t kProxyUri = 35;
constexpr uint32_t kProxyScheme = 39;

constexpr uint16_t kSmallestBlock = 16;
constexpr uint32_t kBlockSizeMask = 0x7;
constexpr uint32_t kBlockMoreFlag = 0x8;
constexpr uint32_t kBlockNumberMask = 0xFFFFF;

constexpr CoapError kTruncated{CoapCode::kBadRequest, "Message is truncated or malformed"};

// An option is either a number or a text.
struct Option {
  uint32_t id;
  const char* name;
  // Each entry sets exactly one of these two pointers; store_option() takes `text` for granted
  // when `number` is null.
  CoapMessage::Number CoapMessage::*number = nullptr;
  CoapMessage::Text CoapMessage::*text = nullptr;
  char separator = '\0';  // Of a text that travels in pieces.
  // Longer values are cut to this both when read and when written. With 0 the option is just
  // present or absent.
  size_t max_length = std::string_view::npos;
};

// In rising order, as they are sent.
constexpr Option kOptions[] = {
    {.id = 1, .name = "If-Match", .text = &CoapMessage::if_match, .max_length = kMaxTagLength},
    {.id = 3, .name = "Uri-Host", .text = &CoapMessage::uri_host},
    {.id = 4, .name = "ETag", .text = &CoapMessage::etag, .max_length = kMaxTagLength},
    {.id = 5, .name = "If-None-Match", .text = &CoapMessage::if_none_match, .max_length = 0},
    {.id = 6, .name = "Observe", .number = &CoapMessage::observe},
    {.id = 7, .name = "Uri-Port", .number = &CoapMessage::uri_port},
    {.id = 8, .name = "Location-Path", .text = &CoapMessage::location_path, .separator = '/'},
    {.id = 11, .name = "Uri-Path", .text = &CoapMessage::uri_path, .separator = '/'},
    {.id = 12, .name = "Content-Format", .number = &CoapMessage::content_format},
    {.id = 14, .name = "Max-Age", .number = &CoapMessage::max_age},
    {.id = 15, .name = "Uri-Query", .text = &CoapMessage::uri_query, .separator = '&'},
    {.id = 17, .name = "Accept", .number = &CoapMessage::accept},
    {.id = 20, .name = "Location-Query", .text = &CoapMessage::location_query, .separator = '&'},
    {.id = 23, .name = "Block2", .number = &CoapMessage::block2},
    {.id = 27, .name = "Block1", .number = &CoapMessage::block1},
    {.id = 28, .name = "Size2", .number = &CoapMessage::size2},
    {.id = 60, .name = "Size1", .number = &CoapMessage::size1},
};

// "/rd?ep=a" gives the path "rd" and the query "ep=a". A part with nothing but its lead characters
// leaves its option as it was, and the results are views into `reference`.
void split_reference(std::string_view reference, CoapMessage::Text& path,
                     CoapMessage::Text& query) {
  const auto set = [](CoapMessage::Text& option, std::string_view text, char lead) {
    const size_t start = text.find_first_not_of(lead);
    if (start != text.npos) option = text.substr(start);
  };
  set(path, util::take_until(reference, '?'), '/');
  set(query, reference, '?');
}

// ---- Parsing

std::optional<uint32_t> read_extended(util::ByteReader& in, uint8_t nibble) {
  // The value is either in the nibble or in the bytes that follow: nibble 13 with the byte 47
  // gives 60, nibble 14 with the bytes 0 and 31 gives 300. Nothing comes back for the reserved
  // nibble or when the bytes run out.
  if (nibble < kOneMoreByte) return nibble;
  if (nibble == kReservedNibble) return std::nullopt;
  const auto extra = in.be<uint32_t>(nibble == kOneMoreByte ? 1 : 2);
  if (!extra) return std::nullopt;
  return *extra + (nibble == kOneMoreByte ? kOneMoreByte : kTwoByteBase);
}

// The pieces of one option follow each other with at least a header byte between them, which
// leaves room for the separator.
std::string_view join_in_place(std::string_view joined, char separator, std::string_view piece) {
  // With "a" stored and "b" next in the datagram, the separator overwrites the header byte between
  // them, which has been read by now, and the result is "a/b". Longer headers make the piece move
  // towards the front, possibly over itself, hence memmove.
  char* end = const_cast<char*>(joined.data()) + joined.size();  // Within the mutable datagram.
  *end = separator;
  std::memmove(end + 1, piece.data(), piece.size());
  return {joined.data(), joined.size() + 1 + piece.size()};
}

std::optional<CoapError> store_option(CoapMessage& message, uint32_t id, util::Bytes value) {
  // These two are odd and not in the table, so without this test they would be refused as unknown
  // critical options, with the wrong code.
  if (id == kProxyUri || id == kProxyScheme) {
    return CoapError{CoapCode::kProxyingNotSupported, "This is a constrained server"};
  }
  const Option* option = std::ranges::find(kOptions, id, &Option::id);
  if (option == std::end(kOptions)) {
    LWM2M_DEBUG("unknown (%u)\n", id);
    // Odd numbers are critical and must be understood, even ones may be skipped: an unknown 9
    // refuses the message, an unknown 10 is ignored.
    const bool critical = id & 1;
    if (critical) return CoapError{CoapCode::kBadOption, "Unsupported critical option"};
  } else if (option->number) {
    message.*option->number = util::ByteReader(value).be<uint32_t>(value.size());
  } else {
    CoapMessage::Text& text = message.*option->text;
    const std::string_view piece = util::as_text(value).substr(0, option->max_length);
    // The test is for presence, not for content, so an empty first segment is still joined to the
    // next. A repeated option without a separator replaces the earlier value.
    text = text && option->separator ? join_in_place(*text, option->separator, piece) : piece;
  }
  return std::nullopt;
}

// Ends at the payload marker or where the bytes run out, which is how a message without payload
// ends.
std::optional<CoapError> parse_options(CoapMessage& message, util::ByteReader& in) {
  uint32_t id = 0;
  while (const auto first = in.u8()) {
    if (*first >> 4 == kReservedNibble) {
      message.payload = in.rest();
      break;
    }
    // The reads must stay in this order: the extra bytes of the delta precede those of the length,
    // and both precede the value.
    const auto delta = read_extended(in, *first >> 4);
    const auto length = read_extended(in, *first & 0xF);
    if (!delta || !length) return kTruncated;
    const auto value = in.take(*length);
    if (!value) return kTruncated;
    // Numbers add up from 0: a first delta of 11 is Uri-Path, and a delta of 0 after it is another
    // Uri-Path segment. Options with the same number are therefore neighbours, which
    // join_in_place() relies on.
    id += *delta;
    if (const auto error = store_option(message, id, *value)) return error;
  }
  return std::nullopt;
}

// ---- Serialising

class OptionWriter {
 public:
  explicit OptionWriter(util::ByteWriter& out) : out_(out) {}

  void number(const Option& option, uint32_t value) {
    LWM2M_DEBUG("%s [%u]\n", option.name, value);
    // The fewest bytes that hold the value: none for 0, one for 255, two for 256.
    const size_t length = (static_cast<size_t>(std::bit_width(value)) + 7) / 8;
    header(option.id, length);
    out_.be(value, length);
  }

  void text(const Option& option, std::string_view value) {
    value = value.substr(0, option.max_length);
    LWM2M_DEBUG("%s [%.*s]\n", option.name, static_cast<int>(value.size()), value.data());
    // "a/b" goes out as two options, "a" and "b". An empty value still writes one option of length
    // 0, which is how If-None-Match is sent.
    for (;;) {
      const size_t end = option.separator ? value.find(option.separator) : value.npos;
      const std::string_view piece = value.substr(0, end);
      header(option.id, piece.size());
      out_.text(piece);
      if (end == value.npos) return;
      value.remove_prefix(end + 1);
    }
  }

 private:
  static uint8_t nibble(size_t value) {
    if (value < kOneMoreByte) return static_cast<uint8_t>(value);
    return value < kTwoByteBase ? kOneMoreByte : kTwoMoreBytes;
  }

  // The counterpart of read_extended(): 12 needs no extra byte, 60 adds the byte 47, and 300 adds
  // 31 in two bytes.
  void extend(size_t value) {
    if (nibble(value) == kOneMoreByte) out_.be(value - kOneMoreByte, 1);
    if (nibble(value) == kTwoMoreBytes) out_.be(value - kTwoByteBase, 2);
  }

  void header(uint32_t id, size_t length) {
    // The difference is unsigned, so ids must not fall from one call to the next; the rising order
    // of kOptions sees to that.
    const size_t delta = id - last_id_;
    last_id_ = id;
    out_.u8(static_cast<uint8_t>(nibble(delta) << 4 | nibble(length)));
    extend(delta);
    extend(length);
  }

  util::ByteWriter& out_;
  uint32_t last_id_ = 0;
};

void write_options(const CoapMessage& message, util::ByteWriter& out) {
  // A new writer for each message, as the first delta counts from 0.
  OptionWriter writer(out);
  for (const Option& option : kOptions) {
    if (option.number && message.*option.number) writer.number(option, *(message.*option.number));
    if (option.text && message.*option.text) writer.text(option, *(message.*option.text));
  }
}

}  // namespace

// 0x1D is block 1, with more to follow, of 16 << 5 = 512 bytes.
CoapBlock CoapBlock::decode(uint32_t option) {
  return {.number = option >> 4 & kBlockNumberMask,
          .more = (option & kBlockMoreFlag) != 0,
          .size = static_cast<uint16_t>(kSmallestBlock << (option & kBlockSizeMask))};
}

uint32_t CoapBlock::encode() const {
  // 512 has 9 trailing zero bits and 16 has 4, which gives the exponent 5. The size must be a
  // power of two and at least 16, or the result is not a valid exponent.
  const auto exponent = std::countr_zero(size) - std::countr_zero(kSmallestBlock);
  return number << 4 | (more ? kBlockMoreFlag : 0) | static_cast<uint32_t>(exponent);
}

void CoapMessage::set_uri(std::string_view reference) {
  split_reference(reference, uri_path, uri_query);
}

void CoapMessage::set_location(std::string_view reference) {
  split_reference(reference, location_path, location_query);
}

std::optional<CoapError> CoapMessage_Parse(CoapMessage& message, util::MutableBytes datagram) {
  message = {};
  if (datagram.size() < kCoapFixedHeaderSize) return kTruncated;
  util::ByteReader in(datagram);
  // The size test above guarantees four bytes, so these reads are dereferenced unchecked. They
  // come before the version and token tests, so that a refusal can still be matched to its
  // message.
  const uint8_t first = *in.u8();
  message.type = static_cast<CoapType>(first >> 4 & 0x3);
  message.code = CoapCode{*in.u8()};
  message.mid = *in.be16();

  if (first >> 6 != kVersion) return CoapError{CoapCode::kBadRequest, "CoAP version must be 1"};
  const size_t token_length = first & 0xF;
  if (token_length > kMaxTokenLength) {
    return CoapError{CoapCode::kBadRequest, "Token Length must not be more than 8"};
  }
  const auto token = in.take(token_length);
  if (!token) return kTruncated;
  message.token = *token;
  return parse_options(message, in);
}

size_t CoapMessage_Serialize(const CoapMessage& message, util::MutableBytes buffer) {
  LWM2M_DEBUG("-Serializing MID %u to %p, ", message.mid, static_cast<void*>(buffer.data()));
  // An empty message is the fixed header alone: a token, options or payload set in it are left
  // out.
  const bool empty = message.code == CoapCode::kEmpty;
  const size_t token_length = empty ? 0 : std::min(message.token.size(), kMaxTokenLength);
  util::ByteWriter out(buffer);
  // An acknowledgement with a two-byte token starts with 0x62: version 1, type 2, length 2.
  out.be(kVersion << 6 | static_cast<size_t>(message.type) << 4 | token_length, 1)
      .u8(static_cast<uint8_t>(message.code))
      .be16(message.mid);
  if (!empty) {
    out.bytes(message.token.first(token_length));
    write_options(message, out);
    const size_t header_length = out.size();
    // The marker goes out just with a payload, since a marker with nothing after it is a format
    // error in CoAP.
    if (!message.payload.empty()) out.u8(kPayloadMarker).bytes(message.payload);
    LWM2M_DEBUG("-Done %zu B (header len %zu, payload len %zu)-\n", out.size(), header_length,
                message.payload.size());
  }
  if (!out.ok()) return 0;
  // Shorter messages are not dumped, because the trace reads eight bytes of the buffer.
  if (out.size() >= kDumpedBytes) {
    const util::Bytes b = buffer;
    LWM2M_DEBUG("Dump [0x%02X %02X %02X %02X  %02X %02X %02X %02X]\n", b[0], b[1], b[2], b[3], b[4],
                b[5], b[6], b[7]);
  }
  return out.size();
}

// An upper bound, not the exact length: it assumes a full token, the marker and the longest header
// for each piece. "rd/x" counts as 2 * 5 + 4 = 14 bytes, though it takes 5.
size_t CoapMessage_SizeLimit(const CoapMessage& message) {
  size_t size = kCoapFixedHeaderSize + kMaxTokenLength + 1 + message.payload.size();
  for (const Option& option : kOptions) {
    if (option.number && message.*option.number) size += kMaxOptionHeaderSize + sizeof(uint32_t);
    if (option.text && message.*option.text) {
      const std::string_view text = *(message.*option.text);
      const auto pieces = 1 + static_cast<size_t>(std::ranges::count(text, option.separator));
      size += pieces * kMaxOptionHeaderSize + text.size();
    }
  }
  return size;
}

}  // namespace lwm2m
