// A growable, terminated text on OsHeap. A call that finds no memory says so and leaves the text as
// it was. Where the length has a known limit, util::FixedText needs no heap.
#pragma once

#include <cstdarg>
#include <string_view>

#include "kvax/os/vector.h"

namespace kvax {

class String {
 public:
  constexpr String() = default;

  size_t size() const { return characters_.empty() ? 0 : characters_.size() - 1; }
  bool empty() const { return size() == 0; }
  const char* c_str() const { return characters_.empty() ? "" : characters_.data(); }
  std::string_view view() const { return {c_str(), size()}; }
  operator std::string_view() const { return view(); }
  bool operator==(std::string_view other) const { return view() == other; }
  bool operator==(const String& other) const { return view() == other.view(); }

  [[nodiscard]] bool assign(std::string_view text);
  [[nodiscard]] bool append(std::string_view text);
  [[nodiscard]] bool append(char character) { return append(std::string_view(&character, 1)); }
  // No value may point into this string.
  [[nodiscard, gnu::format(printf, 2, 3)]] bool appendf(const char* format, ...);
  [[nodiscard, gnu::format(printf, 2, 0)]] bool vappendf(const char* format, va_list values);

  // These keep the memory; assign {} to give it back.
  void truncate(size_t length);
  void clear() { truncate(0); }

 private:
  // Makes room for `count` more characters and returns the first of them, or null.
  char* extend(size_t count);

  Vector<char> characters_;  // With the terminator, or empty.
};

}  // namespace kvax
