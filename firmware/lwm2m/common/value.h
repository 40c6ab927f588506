// The value of one resource instance. Texts and opaque values are their bytes, without terminator.
// Numbers are in the processor's byte order and come in several widths: integers and times in 1, 2,
// 4 or 8 bytes, floats in 4 or 8, booleans like integers. The accessors convert by length.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "lwm2m/common/protocol.h"
#include "util/bytes.h"

namespace lwm2m {

struct ObjectLink {
  int32_t object;
  int32_t instance;
};

class ValueView {
 public:
  constexpr ValueView() = default;
  constexpr ValueView(util::Bytes bytes) : bytes_(bytes) {}
  ValueView(std::string_view text) : bytes_(util::as_bytes(text)) {}

  // A view of a variable, or of a temporary for the length of a call.
  template <typename T>
  requires std::is_arithmetic_v<T> || std::is_same_v<T, ObjectLink>
  static ValueView of(const T& number) {
    return util::Bytes(reinterpret_cast<const uint8_t*>(&number), sizeof number);
  }

  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  util::Bytes bytes() const { return bytes_; }
  std::string_view text() const { return util::as_text(bytes_); }

  // Nothing when the length is not one of that type's.
  std::optional<int64_t> integer() const;
  std::optional<double> real() const;
  std::optional<bool> boolean() const;
  std::optional<ObjectLink> link() const;

  bool operator==(ValueView other) const { return text() == other.text(); }

 private:
  util::Bytes bytes_;
};

// Owns its bytes: a number in place, anything longer in OsHeap. Payloads are built in one too.
class Value {
 public:
  Value() = default;
  Value(Value&& other) noexcept { swap(other); }
  Value& operator=(Value&& other) noexcept {
    swap(other);
    return *this;
  }
  ~Value();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  util::Bytes bytes() const { return {on_heap() ? storage_.heap : storage_.local, size_}; }
  util::MutableBytes bytes() { return {on_heap() ? storage_.heap : storage_.local, size_}; }
  std::string_view text() const { return util::as_text(bytes()); }
  ValueView view() const { return bytes(); }
  operator ValueView() const { return bytes(); }

  // Each gives kContent, or kInternalError when memory is short, so a read handler can return it.
  Code set(ValueView value);
  Code set_bytes(util::Bytes bytes) { return set(bytes); }
  Code set_text(std::string_view text) { return set(text); }
  Code set_integer(int64_t integer) { return set(ValueView::of(integer)); }
  Code set_float(double real) { return set(ValueView::of(real)); }
  Code set_boolean(bool boolean) { return set(ValueView::of(boolean)); }
  Code set_link(ObjectLink link) { return set(ValueView::of(link)); }

  void clear() { size_ = 0; }
  // False, with nothing changed, when memory is short. New bytes of a resize are zero.
  [[nodiscard]] bool resize(size_t size);
  [[nodiscard]] bool append(ValueView more);

 private:
  static constexpr size_t kLocalSize = 8;

  bool on_heap() const { return capacity_ > kLocalSize; }
  bool reserve(size_t size);
  void swap(Value& other);

  uint32_t size_ = 0;
  uint32_t capacity_ = kLocalSize;
  union {
    uint8_t local[kLocalSize];
    uint8_t* heap;
  } storage_ = {};
};

}  // namespace lwm2m
