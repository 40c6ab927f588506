#include "atp/util/atu.h"

#include <algorithm>

#include "util/text.h"

namespace {

constexpr std::string_view kDigits = "0123456789";
constexpr char kQuote = '"';
constexpr size_t kEscapeLength = 3;
constexpr uint8_t kGsmEscape = 0x1B;
constexpr uint8_t kGsmZero = 0xFF;  // Stands in for a byte that would end the text.

bool consists_of(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

size_t atu_count_char(std::string_view text, char character) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), character));
}

uint8_t byte_of(char high, char low) {
  return static_cast<uint8_t>(atu_hex_nibble(high) << 4 | atu_hex_nibble(low));
}

// The byte of the escape with which the text starts.
std::optional<uint8_t> atu_escape_decode(std::string_view text, AtuEscapes mode) {
  if (text.size() < kEscapeLength || !atu_escape_valid(text[1], text[2], mode)) return std::nullopt;
  return byte_of(text[1], text[2]);
}

bool atu_unquote_decode(std::string_view text, util::ByteWriter& out,
                        std::optional<AtuEscapes> escapes) {
  const bool quoted = atu_quote_state(text, false);
  bool after_gsm_escape = false;
  while (!text.empty()) {
    if (!escapes || text.front() != '\\') {
      if (text.front() != kQuote) out.text(text.substr(0, 1));
      text.remove_prefix(1);
      after_gsm_escape = false;
      continue;
    }
    const auto byte = atu_escape_decode(text, *escapes);
    if (!quoted || !byte) return false;
    out.u8(escapes == AtuEscapes::kGsm && byte == 0 && !after_gsm_escape ? kGsmZero : *byte);
    after_gsm_escape = !after_gsm_escape && byte == kGsmEscape;
    text.remove_prefix(kEscapeLength);
  }
  return true;
}

util::MutableBytes as_writable(std::span<char> text) {
  return {reinterpret_cast<uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string_view atu_strip_leading_zeros(std::string_view text) {
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return text;
}

bool atu_is_digit_or_empty(std::string_view text) {
  return text.empty() || (text.size() == 1 && at_param_is_numeric(text));
}

bool at_param_is_numeric(std::string_view text) { return consists_of(text, kDigits); }

bool atu_is_signed_decimal(std::string_view text, bool allow_plus) {
  if (text.starts_with('-') || (allow_plus && text.starts_with('+'))) text.remove_prefix(1);
  return at_param_is_numeric(text);
}

bool atu_is_hex_text(std::string_view text) { return consists_of(text, "0123456789abcdefABCDEF"); }

bool atu_is_sign_digits(std::string_view text) { return consists_of(text, "0123456789+-"); }

bool atu_check_number(std::string_view text, AtuNumber kind, size_t max_digits, bool allow_plus) {
  if (kind == AtuNumber::kSigned && !atu_is_signed_decimal(text, allow_plus)) return false;
  if (kind == AtuNumber::kUnsigned && !at_param_is_numeric(text)) return false;
  if (kind == AtuNumber::kHex && !atu_is_hex_text(text)) return false;
  return atu_strip_leading_zeros(text).size() <= max_digits;
}

size_t atu_count_unquoted(std::string_view text) {
  return text.size() - atu_count_char(text, kQuote);
}

bool atu_quote_state(std::string_view text, bool unquoted) {
  const size_t quotes = atu_count_char(text, kQuote);
  if (quotes == 0) return unquoted;
  return quotes == 2 && text.front() == kQuote && text.back() == kQuote;
}

bool atu_escape_valid(char high, char low, AtuEscapes mode) {
  if (!util::hex_digit(high) || !util::hex_digit(low)) return false;
  const uint8_t byte = byte_of(high, low);
  switch (mode) {
    case AtuEscapes::kAscii:
    case AtuEscapes::kGsm:
    case AtuEscapes::kSevenBit:
      return byte <= 0x7F;
    case AtuEscapes::kPrintable:
      return (byte >= 0x20 && byte <= 0x7E) || byte >= 0xA0;
    default:
      return true;
  }
}

std::optional<std::string_view> atu_param_unquote(std::string_view text, std::span<char> out,
                                                  std::optional<AtuEscapes> escapes) {
  util::ByteWriter writer(as_writable(out));
  if (!atu_quote_state(text, true) || !atu_unquote_decode(text, writer, escapes)) return {};
  const std::string_view plain = util::as_text(writer.written());
  if (!writer.u8(0).ok()) return std::nullopt;
  return plain;
}

uint8_t atu_hex_nibble(char digit) { return util::hex_digit(digit).value_or(0); }

util::MutableBytes atu_hex_decode(std::string_view text, util::MutableBytes out) {
  out = out.first(std::min(out.size(), text.size() / 2));
  for (size_t i = 0; i < out.size(); ++i) out[i] = byte_of(text[2 * i], text[2 * i + 1]);
  return out;
}

util::MutableBytes atu_hex_decode_in_place(std::span<char> text) {
  return atu_hex_decode({text.data(), text.size()}, as_writable(text));
}

bool atu_hex_encode(util::Bytes data, std::span<char> out) { return util::encode_hex(data, out); }
