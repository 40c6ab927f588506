// Letter case in the character set of the AT ports.
#pragma once

#include <cstdint>

// The sharp s (0xDF) and the y with diaeresis (0xFF) have no capital in Latin-1, and stay.
constexpr uint8_t kvax_toupper_latin1(uint8_t character) {
  constexpr uint8_t kFirstAccented = 0xE0;
  constexpr uint8_t kLastAccented = 0xFE;
  constexpr uint8_t kDivisionSign = 0xF7;
  const bool is_plain = character >= 'a' && character <= 'z';
  const bool is_accented =
      character >= kFirstAccented && character <= kLastAccented && character != kDivisionSign;
  return is_plain || is_accented ? static_cast<uint8_t>(character - ('a' - 'A')) : character;
}
