// Checks and conversions for the parameters of AT commands, which reach a handler as text.
// util/text.h has parse_number() for a text that has passed them.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "kvax/os/latin1.h"
#include "util/bytes.h"

// ---- Characters

inline bool atu_is_digit(char character) { return character >= '0' && character <= '9'; }

// In the character set of the AT ports, Latin-1.
inline char atu_upper(char character) {
  return static_cast<char>(kvax_toupper_latin1(static_cast<uint8_t>(character)));
}

// ---- Numbers

// "000" becomes "0".
std::string_view atu_strip_leading_zeros(std::string_view text);

inline bool atu_is_non_empty(std::string_view text) { return !text.empty(); }
// Empty, or a single digit.
bool atu_is_digit_or_empty(std::string_view text);

// None of these takes an empty text.
bool at_param_is_numeric(std::string_view text);
bool atu_is_signed_decimal(std::string_view text, bool allow_plus);
bool atu_is_hex_text(std::string_view text);
// Digits, '+' and '-', in any order.
bool atu_is_sign_digits(std::string_view text);

enum class AtuNumber { kSigned = 0, kUnsigned = 1, kHex = 2, kAny = 3 };

// Leading zeros do not count as digits.
bool atu_check_number(std::string_view text, AtuNumber kind, size_t max_digits,
                      bool allow_plus = false);

// Up to five digits, as a value of at most 32767.
inline constexpr int kAtuTooLong = -1;
inline constexpr int kAtuNotDigits = -2;
inline constexpr int kAtuTooLarge = -3;
int atu_parse_small_number(std::string_view text);

// Whether a text of digits holds a value that fits in 32 bits.
bool atu_check_u32_digits(std::string_view text);

// A byte parameter of at most three characters, within [minimum, maximum]. An empty text takes the
// first character of `default_text` as it stands. 0 when `out` was set, 1 when the text is refused.
int atu_param_byte(std::string_view text, std::string_view default_text, int minimum, int maximum,
                   uint8_t& out);

// "0x" and one to eight hexadecimal digits, after any spaces; `end` is set behind the last digit.
// Other bases are not taken.
std::optional<uint32_t> atu_parse_hex(std::string_view text, size_t& end, int base = 16);

// The terminated decimal text of a value below 100000, without leading zeros.
std::string_view atu_u16_to_text(std::span<char, 6> out, uint32_t value);
// Three digits, for a value below 1000.
std::string_view atu_u8_to_3digits(std::span<char, 4> out, uint16_t value);

// ---- Characters and texts

bool atu_is_alnum_text(std::string_view text);  // True for an empty text.
bool atu_is_dotted_digits(std::string_view text);
// ' ' to 'Z', '_', 'a' to 'z'.
bool atu_is_id_char(char character);
bool atu_has_char(char character, std::string_view text);
size_t atu_count_char(std::string_view text, char character);

// Text kinds of the message and phone-book commands.
inline constexpr uint8_t kAtuKindText = 0;
inline constexpr uint8_t kAtuKindHex = 4;
inline constexpr uint8_t kAtuKindHexWide = 5;
// True when the text does not suit its kind: a byte above 127 for plain text, a character that is
// not hexadecimal for the two hexadecimal kinds.
bool atu_text_kind_error(uint8_t kind, std::string_view text);
// True when the text suits its kind. Flag bits 2 and 3, or a loose check, ask for hexadecimal too.
bool atu_check_text_kind(std::string_view text, uint8_t kind, uint8_t flags, bool strict);

// ---- Phone numbers and supplementary-service strings

bool atu_has_plus(std::string_view text);
// False for a number that starts with '+' and holds another.
bool atu_plus_ok(std::string_view text);
// Starts with '*' or '#' and holds another of them; unless loose, it ends with '#'.
bool atu_is_ss_string(std::string_view text, bool loose);
// An international number, or a service string that carries one.
bool atu_is_plus_number(std::string_view text);
// The number in its international form: a '+' in front, or in a service string after the marker
// that starts the number. Nothing when it does not fit `out`, which is terminated.
std::optional<std::string_view> atu_number_international(std::string_view number,
                                                         std::span<char> out);

// ---- Dates

// "yy/MM/dd,hh:mm:ss±zz" in quotes, the zone in quarter hours.
bool atu_check_datetime(std::string_view text);

// ---- Quotes and escapes

// Which bytes a backslash and two hexadecimal digits may stand for. Other values allow any byte.
enum class AtuEscapes {
  kAscii = 0,      // Up to 7F.
  kPrintable = 1,  // 20 to 7E and A0 to FF.
  kAnyByte = 2,
  kGsm = 3,  // Up to 7F. 00 is delivered as FF, except after \1B.
  kSevenBit = 4,
};

size_t atu_count_unquoted(std::string_view text);
// As atu_count_unquoted(), but a valid escape counts as one character.
size_t atu_count_decoded(std::string_view text, std::optional<AtuEscapes> escapes);

// The text without any quotes, terminated, or at most `limit` characters of it. Nothing when that
// does not fit `out`.
std::optional<std::string_view> atu_copy_unquoted(std::span<char> out, std::string_view text);
std::optional<std::string_view> atu_copy_unquoted_n(std::span<char> out, std::string_view text,
                                                    size_t limit);

// Whether the text's only quotes are its first and last characters; `unquoted` when it has none.
bool atu_quote_state(std::string_view text, bool unquoted);

bool atu_escape_valid(char high, char low, AtuEscapes mode);

// The text without its quotes, terminated, in `out`. Nothing when the quotes are misplaced, an
// escape is not valid or stands outside quotes, or `out` is too small.
std::optional<std::string_view> atu_param_unquote(std::string_view text, std::span<char> out,
                                                  std::optional<AtuEscapes> escapes = {});

// ---- Hexadecimal data

std::optional<uint8_t> atu_hex_value(char digit);
// 0 for a character that is no digit.
uint8_t atu_hex_nibble(char digit);
// The last four digits count; a character that is no digit counts as 0.
uint16_t atu_hex_to_u16(std::string_view text);

// The front of `out` that was filled with the text's whole pairs, as many as fit.
util::MutableBytes atu_hex_decode(std::string_view text, util::MutableBytes out);
util::MutableBytes atu_hex_decode_in_place(std::span<char> text);

// In upper case, terminated. False when it does not fit.
bool atu_hex_encode(util::Bytes data, std::span<char> out);

// Each backslash with two hexadecimal digits becomes that byte; the rest is copied. Nothing when
// it does not fit.
std::optional<util::MutableBytes> atu_decode_hex_escapes(util::MutableBytes out,
                                                         std::string_view text);

// ---- UTF-16 texts

bool atu_wide_is_sign_digits(std::u16string_view text);
// Four hexadecimal digits a unit, and a terminating 0. Nothing when they do not fit.
std::optional<std::u16string_view> atu_hex_to_wide(std::span<char16_t> out, std::string_view text);
