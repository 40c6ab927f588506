#include "installer/base/text.h"

#include <charconv>

namespace wzk {

std::string hex_bytes(ByteSpan bytes) {
  std::string text;
  for (const uint8_t byte : bytes) text += format("0x%02X ", byte);
  return text;
}

std::string file_name_of(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

std::optional<uint32_t> whole_number(std::string_view text, uint32_t max) {
  uint32_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end || value > max) return std::nullopt;
  return value;
}

uint32_t parseNumber(std::string_view text) {
  const bool hexadecimal = text.starts_with("0x") || text.starts_with("0X");
  const int base = hexadecimal ? 16 : 10;
  uint32_t value = 0;
  for (const char& character : text.substr(hexadecimal ? 2 : 0)) {
    uint32_t digit = 0;
    if (std::from_chars(&character, &character + 1, digit, base).ec == std::errc{}) {
      value = value * static_cast<uint32_t>(base) + digit;
    }
  }
  return value;
}

}  // namespace wzk
