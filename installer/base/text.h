// Formatting and reading of texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "installer/base/bytes.h"

#ifdef __MINGW32__
#define WZK_PRINTF __attribute__((format(gnu_printf, 1, 2)))
#else
#define WZK_PRINTF __attribute__((format(printf, 1, 2)))
#endif

namespace wzk {

std::string formatted(const char* pattern, ...) WZK_PRINTF;

// Every byte as "0x%02X ".
std::string hex_bytes(ByteSpan bytes);

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// What follows the last "/" or "\".
std::string file_name_of(std::string_view path);

// The decimal number that the text starts with; 0 without one.
int leading_number(std::string_view text);

// The value of a text that is a decimal number up to `max` and nothing else.
std::optional<uint32_t> whole_number(std::string_view text, uint32_t max);

// Decimal, or hexadecimal after "0x" or "0X". Characters that are no digits are skipped.
uint32_t parseNumber(std::string_view text);

}  // namespace wzk
