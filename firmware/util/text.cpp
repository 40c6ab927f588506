#include "util/text.h"

#include <cstring>

namespace util {
namespace {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool copy_text(std::span<char> out, std::string_view text) {
  if (out.empty()) return false;
  const size_t length = std::min(text.size(), out.size() - 1);
  if (length != 0) std::memmove(out.data(), text.data(), length);
  out[length] = '\0';
  return length == text.size();
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view take_until(std::string_view& text, char separator) {
  const std::string_view field = text.substr(0, text.find(separator));
  text.remove_prefix(std::min(field.size() + 1, text.size()));
  return field;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  text.remove_prefix(std::min(text.find_first_not_of(kSpace), text.size()));
  return text.substr(0, text.find_last_not_of(kSpace) + 1);
}

std::optional<uint8_t> hex_digit(char digit) { return parse_number<uint8_t>({&digit, 1}, 16); }

std::optional<MutableBytes> decode_hex(std::string_view text, MutableBytes out) {
  if (text.size() % 2 != 0 || text.size() / 2 > out.size()) return std::nullopt;
  out = out.first(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto byte = parse_number<uint8_t>(text.substr(2 * i, 2), 16);
    if (!byte) return std::nullopt;
    out[i] = *byte;
  }
  return out;
}

bool encode_hex(Bytes bytes, std::span<char> out, HexCase letters) {
  if (out.size() <= 2 * bytes.size()) return false;
  const char* digits = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  char* next = out.data();
  for (const uint8_t byte : bytes) {
    *next++ = digits[byte >> 4];
    *next++ = digits[byte & 0x0F];
  }
  *next = '\0';
  return true;
}

}  // namespace util
