#include "atp/util/atu.h"

#include <algorithm>
#include <charconv>
#include <limits>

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

bool is_letter(char character) {
  return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z');
}

bool is_service_mark(char character) { return character == '*' || character == '#'; }

template <typename Char>
bool all_of(std::basic_string_view<Char> text, bool (*test)(Char)) {
  return std::all_of(text.begin(), text.end(), test);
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

// The written front of `out`, terminated; nothing when the terminator does not fit.
std::optional<std::string_view> terminated(util::ByteWriter& writer) {
  const std::string_view text = util::as_text(writer.written());
  if (!writer.u8(0).ok()) return std::nullopt;
  return text;
}

// Where a service string's number starts: behind the second of its marks that a digit or '+'
// follows, as in **21*+4930123#. Nothing when the number is not marked.
std::optional<size_t> number_in_service_string(std::string_view text) {
  bool first_seen = false;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const char next = text[i + 1];
    if (!is_service_mark(text[i]) || !(atu_is_digit(next) || next == '+')) continue;
    if (std::exchange(first_seen, true)) return i + 1;
  }
  return std::nullopt;
}

// Two digits at `position`.
std::optional<int> two_digits(std::string_view text, size_t position) {
  return util::parse_number<int>(text.substr(position, 2));
}

constexpr int days_in_month(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  constexpr int kLeapEvery = 4;
  constexpr int kFebruary = 2;
  return month == kFebruary && year % kLeapEvery == 0 ? kDays[month - 1] + 1 : kDays[month - 1];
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

int atu_parse_small_number(std::string_view text) {
  constexpr size_t kMaxDigits = 5;
  constexpr int kMaxValue = std::numeric_limits<int16_t>::max();
  if (text.size() > kMaxDigits) return kAtuTooLong;
  if (!all_of(text, atu_is_digit)) return kAtuNotDigits;
  const int value = util::parse_number<int>(text).value_or(0);
  return value > kMaxValue ? kAtuTooLarge : value;
}

// Texts of equal length compare as their values do.
bool atu_check_u32_digits(std::string_view text) {
  constexpr std::string_view kLargest = "4294967295";
  if (text.size() != kLargest.size()) return text.size() < kLargest.size();
  return text <= kLargest;
}

int atu_param_byte(std::string_view text, std::string_view default_text, int minimum, int maximum,
                   uint8_t& out) {
  constexpr size_t kMaxCharacters = 3;
  constexpr int kRefused = 1;
  if (text.empty()) {
    if (default_text.empty()) return kRefused;
    out = static_cast<uint8_t>(default_text.front());
    return 0;
  }
  if (text.size() > kMaxCharacters || !atu_is_sign_digits(text)) return kRefused;
  if (text.starts_with('+')) text.remove_prefix(1);
  const auto value = util::parse_number<int>(text);
  if (!value || *value < std::max(minimum, 0) ||
      *value > std::min(maximum, int{std::numeric_limits<uint8_t>::max()})) {
    return kRefused;
  }
  out = static_cast<uint8_t>(*value);
  return 0;
}

std::optional<uint32_t> atu_parse_hex(std::string_view text, size_t& end, int base) {
  constexpr int kHexBase = 16;
  constexpr size_t kMaxDigits = 8;
  constexpr std::string_view kPrefixes[] = {"0x", "0X"};
  if (base != kHexBase) return std::nullopt;
  const size_t start = std::min(text.find_first_not_of(' '), text.size());
  const std::string_view rest = text.substr(start);
  if (std::none_of(std::begin(kPrefixes), std::end(kPrefixes),
                   [&](std::string_view prefix) { return rest.starts_with(prefix); })) {
    return std::nullopt;
  }
  const std::string_view digits = rest.substr(kPrefixes[0].size());
  const size_t count = std::min(digits.find_first_not_of("0123456789abcdefABCDEF"), digits.size());
  if (count == 0 || count > kMaxDigits) return std::nullopt;
  end = start + kPrefixes[0].size() + count;
  return util::parse_number<uint32_t>(digits.substr(0, count), kHexBase);
}

std::string_view atu_u16_to_text(std::span<char, 6> out, uint32_t value) {
  const auto [end, error] = std::to_chars(out.data(), out.data() + out.size() - 1, value);
  if (error != std::errc{}) return {};
  *end = '\0';
  return {out.data(), end};
}

std::string_view atu_u8_to_3digits(std::span<char, 4> out, uint16_t value) {
  constexpr uint16_t kLimit = 1000;
  if (value >= kLimit) return {};
  std::snprintf(out.data(), out.size(), "%03u", static_cast<unsigned>(value));
  return {out.data(), out.size() - 1};
}

bool atu_is_alnum_text(std::string_view text) {
  return all_of(
      text, +[](char c) { return atu_is_digit(c) || is_letter(c); });
}

bool atu_is_dotted_digits(std::string_view text) {
  return all_of(
      text, +[](char c) { return atu_is_digit(c) || c == '.'; });
}

bool atu_is_id_char(char character) {
  return (character >= ' ' && character <= 'Z') || character == '_' ||
         (character >= 'a' && character <= 'z');
}

bool atu_has_char(char character, std::string_view text) {
  return text.find(character) != text.npos;
}

size_t atu_count_char(std::string_view text, char character) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), character));
}

bool atu_text_kind_error(uint8_t kind, std::string_view text) {
  if (kind == kAtuKindText)
    return !all_of(
        text, +[](char c) { return uint8_t(c) < 0x80; });
  if (kind == kAtuKindHex || kind == kAtuKindHexWide)
    return !all_of(
        text, +[](char c) { return util::hex_digit(c).has_value(); });
  return false;
}

bool atu_check_text_kind(std::string_view text, uint8_t kind, uint8_t flags, bool strict) {
  constexpr uint8_t kHexFlags = 0x04 | 0x08;
  const bool hex = kind == kAtuKindHex || kind == kAtuKindHexWide || (flags & kHexFlags) || !strict;
  return !atu_text_kind_error(hex ? kAtuKindHex : kAtuKindText, text);
}

bool atu_has_plus(std::string_view text) { return atu_has_char('+', text); }

bool atu_plus_ok(std::string_view text) {
  return !text.starts_with('+') || atu_count_char(text, '+') <= 1;
}

bool atu_is_ss_string(std::string_view text, bool loose) {
  if (text.empty() || !is_service_mark(text.front())) return false;
  const size_t marks = atu_count_char(text, '*') + atu_count_char(text, '#');
  return marks > 1 && (loose || text.back() == '#');
}

bool atu_is_plus_number(std::string_view text) {
  return text.starts_with('+') || (atu_is_ss_string(text, false) && atu_has_plus(text));
}

std::optional<std::string_view> atu_number_international(std::string_view number,
                                                         std::span<char> out) {
  util::ByteWriter writer(as_writable(out));
  if (number.starts_with('+')) {
    writer.text(number);
  } else if (!number.empty() && is_service_mark(number.front())) {
    const size_t start = number_in_service_string(number).value_or(number.size());
    writer.text(number.substr(0, start));
    if (!number.substr(start).starts_with('+')) writer.text("+");
    writer.text(number.substr(start));
  } else {
    writer.text("+");
    writer.text(number);
  }
  if (!writer.ok()) return std::nullopt;
  return terminated(writer);
}

bool atu_check_datetime(std::string_view text) {
  // d a digit, s the zone's sign.
  constexpr std::string_view kShape = "\"dd/dd/dd,dd:dd:ddsdd\"";
  constexpr int kMaxHour = 23;
  constexpr int kMaxMinute = 59;
  constexpr int kMaxZone = 96;  // Quarter hours.
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char wanted = kShape[i];
    const char found = text[i];
    const bool fits = wanted == 'd'   ? atu_is_digit(found)
                      : wanted == 's' ? found == '+' || found == '-'
                                      : found == wanted;
    if (!fits) return false;
  }
  const int year = *two_digits(text, 1);
  const int month = *two_digits(text, 4);
  const int day = *two_digits(text, 7);
  const int zone = *two_digits(text, 19);
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month) &&
         *two_digits(text, 10) <= kMaxHour && *two_digits(text, 13) <= kMaxMinute &&
         *two_digits(text, 16) <= kMaxMinute && zone <= kMaxZone;
}

bool atu_check_number(std::string_view text, AtuNumber kind, size_t max_digits, bool allow_plus) {
  if (kind == AtuNumber::kSigned && !atu_is_signed_decimal(text, allow_plus)) return false;
  if (kind == AtuNumber::kUnsigned && !at_param_is_numeric(text)) return false;
  if (kind == AtuNumber::kHex && !atu_is_hex_text(text)) return false;
  return atu_strip_leading_zeros(text).size() <= max_digits;
}

size_t atu_count_unquoted(std::string_view text) {
  return text.size() - atu_count_char(text, kQuote);
}

size_t atu_count_decoded(std::string_view text, std::optional<AtuEscapes> escapes) {
  size_t count = 0;
  while (!text.empty()) {
    const bool escape = escapes && text.front() == '\\' && atu_escape_decode(text, *escapes);
    count += text.front() != kQuote;
    text.remove_prefix(escape ? kEscapeLength : 1);
  }
  return count;
}

std::optional<std::string_view> atu_copy_unquoted(std::span<char> out, std::string_view text) {
  return atu_copy_unquoted_n(out, text, text.size());
}

std::optional<std::string_view> atu_copy_unquoted_n(std::span<char> out, std::string_view text,
                                                    size_t limit) {
  util::ByteWriter writer(as_writable(out));
  for (size_t copied = 0; copied < limit && !text.empty(); text.remove_prefix(1)) {
    if (text.front() == kQuote) continue;
    writer.text(text.substr(0, 1));
    ++copied;
  }
  if (!writer.ok()) return std::nullopt;
  return terminated(writer);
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
  return terminated(writer);
}

std::optional<uint8_t> atu_hex_value(char digit) { return util::hex_digit(digit); }

uint8_t atu_hex_nibble(char digit) { return atu_hex_value(digit).value_or(0); }

uint16_t atu_hex_to_u16(std::string_view text) {
  uint16_t value = 0;
  for (const char digit : text) value = static_cast<uint16_t>(value << 4 | atu_hex_nibble(digit));
  return value;
}

util::MutableBytes atu_hex_decode(std::string_view text, util::MutableBytes out) {
  out = out.first(std::min(out.size(), text.size() / 2));
  for (size_t i = 0; i < out.size(); ++i) out[i] = byte_of(text[2 * i], text[2 * i + 1]);
  return out;
}

util::MutableBytes atu_hex_decode_in_place(std::span<char> text) {
  return atu_hex_decode({text.data(), text.size()}, as_writable(text));
}

bool atu_hex_encode(util::Bytes data, std::span<char> out) { return util::encode_hex(data, out); }

std::optional<util::MutableBytes> atu_decode_hex_escapes(util::MutableBytes out,
                                                         std::string_view text) {
  util::ByteWriter writer(out);
  while (!text.empty()) {
    const bool escape = text.size() >= kEscapeLength && text.front() == '\\' &&
                        util::hex_digit(text[1]) && util::hex_digit(text[2]);
    if (escape) {
      writer.u8(byte_of(text[1], text[2]));
      text.remove_prefix(kEscapeLength);
    } else {
      writer.text(text.substr(0, 1));
      text.remove_prefix(1);
    }
  }
  if (!writer.ok()) return std::nullopt;
  return out.first(writer.written().size());
}

bool atu_wide_is_sign_digits(std::u16string_view text) {
  return !text.empty() &&
         all_of(
             text, +[](char16_t c) { return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-'; });
}

std::optional<std::u16string_view> atu_hex_to_wide(std::span<char16_t> out, std::string_view text) {
  constexpr size_t kDigitsPerUnit = 4;
  const size_t units = text.size() / kDigitsPerUnit;
  if (out.size() <= units) return std::nullopt;
  for (size_t i = 0; i < units; ++i)
    out[i] = atu_hex_to_u16(text.substr(i * kDigitsPerUnit, kDigitsPerUnit));
  out[units] = 0;
  return std::u16string_view(out.data(), units);
}
