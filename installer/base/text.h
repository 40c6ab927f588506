// Formatting and reading of texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devkit/text.h"
#include "installer/base/bytes.h"

namespace wzk {

using devkit::format;
using devkit::to_number;

// Every byte as "0x%02X ".
std::string hex_bytes(ByteSpan bytes);

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// What follows the last "/" or "\".
std::string file_name_of(std::string_view path);

// The value of a text that is a decimal number up to `max` and nothing else.
std::optional<uint32_t> whole_number(std::string_view text, uint32_t max);

// Decimal, or hexadecimal after "0x" or "0X". Characters that are no digits are skipped.
uint32_t parseNumber(std::string_view text);

}  // namespace wzk
