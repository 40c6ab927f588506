// Checks and conversions for the parameters of AT commands, which reach a handler as text.
// util/text.h has parse_number() for a text that has passed them.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "util/bytes.h"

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

// Whether the text's only quotes are its first and last characters; `unquoted` when it has none.
bool atu_quote_state(std::string_view text, bool unquoted);

bool atu_escape_valid(char high, char low, AtuEscapes mode);

// The text without its quotes, terminated, in `out`. Nothing when the quotes are misplaced, an
// escape is not valid or stands outside quotes, or `out` is too small.
std::optional<std::string_view> atu_param_unquote(std::string_view text, std::span<char> out,
                                                  std::optional<AtuEscapes> escapes = {});

// ---- Hexadecimal data

// 0 for a character that is no digit.
uint8_t atu_hex_nibble(char digit);

// The front of `out` that was filled with the text's whole pairs, as many as fit.
util::MutableBytes atu_hex_decode(std::string_view text, util::MutableBytes out);
util::MutableBytes atu_hex_decode_in_place(std::span<char> text);

// In upper case, terminated. False when it does not fit.
bool atu_hex_encode(util::Bytes data, std::span<char> out);
