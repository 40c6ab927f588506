// Bounded texts, and the conversions between text and numbers or bytes.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

#include "util/bytes.h"

namespace util {

// Copies as much as fits and always terminates. False when the text was cut.
bool copy_text(std::span<char> out, std::string_view text);

bool equal_ignoring_case(std::string_view a, std::string_view b);

// The text up to the first `separator`, which is removed from `text` together with it.
std::string_view take_until(std::string_view& text, char separator);

// Without leading and trailing blanks, tabs and line ends.
std::string_view trim(std::string_view text);

// The whole text as a number; nothing for stray characters or a value that T cannot hold.
template <std::integral T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint8_t> hex_digit(char digit);

// The front of `out` that was filled; nothing for an odd length, a bad digit or too little room.
std::optional<MutableBytes> decode_hex(std::string_view text, MutableBytes out);

enum class HexCase { kLower, kUpper };

// Two digits a byte and a terminator. False, with `out` untouched, when they do not fit.
bool encode_hex(Bytes bytes, std::span<char> out, HexCase letters = HexCase::kUpper);

// A terminated text of at most N characters, held in place. Every change reports whether all of it
// fitted; what did not is cut off.
template <size_t N>
class FixedText {
 public:
  constexpr FixedText() = default;
  explicit FixedText(std::string_view text) { append(text); }

  static constexpr size_t capacity() { return N; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* c_str() const { return text_; }
  std::string_view view() const { return {text_, size_}; }
  operator std::string_view() const { return view(); }
  bool operator==(std::string_view other) const { return view() == other; }
  bool operator==(const FixedText& other) const { return view() == other.view(); }

  void truncate(size_t size) { text_[size_ = std::min(size, size_)] = '\0'; }
  void clear() { truncate(0); }

  bool assign(std::string_view text) {
    size_ = 0;
    return append(text);
  }
  bool append(std::string_view text) {
    copy_text(std::span(text_).subspan(size_), text);
    return grow(text.size());
  }
  bool append(char character) { return append(std::string_view(&character, 1)); }

  [[gnu::format(printf, 2, 3)]] bool appendf(const char* format, ...) {
    va_list values;
    va_start(values, format);
    const bool whole = vappendf(format, values);
    va_end(values);
    return whole;
  }
  bool vappendf(const char* format, va_list values) {
    const int length = std::vsnprintf(text_ + size_, N + 1 - size_, format, values);
    return length >= 0 && grow(static_cast<size_t>(length));
  }

 private:
  bool grow(size_t wanted) {
    const size_t added = std::min(wanted, N - size_);
    size_ += added;
    return added == wanted;
  }

  char text_[N + 1] = {};
  size_t size_ = 0;
};

// printf into a FixedText, cut at N characters.
template <size_t N>
[[gnu::format(printf, 1, 2)]] FixedText<N> format(const char* pattern, ...) {
  FixedText<N> text;
  va_list values;
  va_start(values, pattern);
  text.vappendf(pattern, values);
  va_end(values);
  return text;
}

}  // namespace util
