// Small text helpers of the kit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#ifdef __MINGW_PRINTF_FORMAT
#define DEVKIT_PRINTF(text, first) [[gnu::format(__MINGW_PRINTF_FORMAT, text, first)]]
#else
#define DEVKIT_PRINTF(text, first) [[gnu::format(printf, text, first)]]
#endif

namespace devkit {

// The longest message, log line or XML field.
constexpr size_t kMaxText = 1023;

DEVKIT_PRINTF(1, 2) std::string format(const char* pattern, ...);

// The decimal number that the text starts with, or 0 if there is none that fits.
int32_t to_number(std::string_view text);

inline std::string cut(std::string_view text, size_t limit = kMaxText) {
  return std::string(text.substr(0, limit));
}

inline std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace devkit
