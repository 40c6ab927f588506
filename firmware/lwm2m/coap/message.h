// CoAP messages (RFC 7252) and their encoding. A message owns nothing: its texts and bytes lie in
// the buffer that it was parsed from, or with whoever filled it in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/bytes.h"

namespace lwm2m {

inline constexpr size_t kCoapFixedHeaderSize = 4;

enum class CoapType : uint8_t { kConfirmable, kNonConfirmable, kAcknowledgement, kReset };

// The class in the top three bits and the detail in the low five. Any byte can arrive.
enum class CoapCode : uint8_t {
  kEmpty = 0,
  kGet = 1,
  kPost = 2,
  kPut = 3,
  kDelete = 4,
  kContent = 69,
  kBadRequest = 128,
  kBadOption = 130,
  kMethodNotAllowed = 133,
  kRequestTooLarge = 141,
  kInternalError = 160,
  kNotImplemented = 161,
  kServiceUnavailable = 163,
  kProxyingNotSupported = 165,
};

inline constexpr uint8_t kLastMethodCode = 31;

// The value of a Block1 or Block2 option (RFC 7959).
struct CoapBlock {
  uint32_t number;  // 20 bits.
  bool more;
  uint16_t size;  // A power of two from 16 to 2048.

  static CoapBlock decode(uint32_t option);
  uint32_t encode() const;
  uint32_t offset() const { return number * size; }
};

struct CoapMessage {
  using Text = std::optional<std::string_view>;
  using Number = std::optional<uint32_t>;

  CoapType type = CoapType::kConfirmable;
  CoapCode code = CoapCode::kEmpty;
  uint16_t mid = 0;
  util::Bytes token = {};

  // Paths are their segments joined by '/', queries their arguments joined by '&'.
  Text if_match = {};
  Text uri_host = {};
  Text etag = {};
  Text if_none_match = {};
  Number observe = {};
  Number uri_port = {};
  Text location_path = {};
  Text uri_path = {};
  Number content_format = {};
  Number max_age = {};
  Text uri_query = {};
  Number accept = {};
  Text location_query = {};
  Number block2 = {};
  Number block1 = {};
  Number size2 = {};
  Number size1 = {};

  util::Bytes payload = {};

  // Class 0 holds the methods, also those that this client does not know (RFC 7252, 12.1.1).
  bool is_request() const {
    return code != CoapCode::kEmpty && static_cast<uint8_t>(code) <= kLastMethodCode;
  }

  // Both take "/path?query" and leave out the option of a part that is empty.
  void set_uri(std::string_view reference);
  void set_location(std::string_view reference);
};

// Why a message is refused: the code and the diagnostic payload of the answer.
struct CoapError {
  CoapCode code;
  const char* text;
  uint32_t retry_after = 0;  // Seconds, as Max-Age; 0 for none.
};

// Repeated options are joined where they lie, so `datagram` is changed. After an error the type,
// code and id of the message are still valid if the fixed header was whole.
std::optional<CoapError> CoapMessage_Parse(CoapMessage& message, util::MutableBytes datagram);

// The encoded length, or 0 when the message does not fit.
size_t CoapMessage_Serialize(const CoapMessage& message, util::MutableBytes out);

// Room that is enough for CoapMessage_Serialize().
size_t CoapMessage_SizeLimit(const CoapMessage& message);

}  // namespace lwm2m
