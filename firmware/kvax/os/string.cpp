#include "kvax/os/string.h"

#include <cstdio>

namespace kvax {

bool String::assign(std::string_view text) {
  String copy;
  if (!copy.append(text)) return false;
  *this = std::move(copy);
  return true;
}

bool String::append(std::string_view text) {
  if (text.empty()) return true;
  // The text may be a piece of this string, which moves when it grows.
  const size_t offset =
      reinterpret_cast<uintptr_t>(text.data()) - reinterpret_cast<uintptr_t>(c_str());
  const bool is_own = offset < size();

  char* added = extend(text.size());
  if (!added) return false;
  std::copy_n(is_own ? c_str() + offset : text.data(), text.size(), added);
  return true;
}

bool String::appendf(const char* format, ...) {
  va_list values;
  va_start(values, format);
  const bool appended = vappendf(format, values);
  va_end(values);
  return appended;
}

bool String::vappendf(const char* format, va_list values) {
  va_list trial;
  va_copy(trial, values);
  const int length = std::vsnprintf(nullptr, 0, format, trial);
  va_end(trial);
  if (length < 0) return false;

  char* added = extend(static_cast<size_t>(length));
  if (!added) return false;
  std::vsnprintf(added, static_cast<size_t>(length) + 1, format, values);
  return true;
}

void String::truncate(size_t length) {
  if (length >= size()) return;
  characters_.truncate(length + 1);
  characters_.back() = '\0';
}

char* String::extend(size_t count) {
  const size_t length = size();
  return characters_.resize(length + count + 1) ? &characters_[length] : nullptr;
}

}  // namespace kvax
