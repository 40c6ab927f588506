// Digits packed two to a byte, the low nibble first, as SIM files and NV items hold them.
#pragma once

#include <string>
#include <string_view>

namespace modem {

inline constexpr std::string_view kNibbles = "0123456789ABCDEF";

// An odd number of digits is padded with F.
inline std::string to_bcd(std::string_view digits) {
  const auto nibble = [digits](size_t i) {
    return i < digits.size() ? kNibbles.find(digits[i]) & 0xF : 0xF;
  };
  std::string bytes;
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes += static_cast<char>(nibble(i) | nibble(i + 1) << 4);
  return bytes;
}

inline std::string from_bcd(std::string_view bytes) {
  std::string digits;
  for (const char byte : bytes) digits += {kNibbles[byte & 0xF], kNibbles[byte >> 4 & 0xF]};
  return digits;
}

}  // namespace modem
