// Bounded, little-endian reading and writing, and memory that is wiped when it is given up.
#pragma once

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "platform/secure/runtime.h"

namespace trezlet {

using namespace platform::secure;

inline void copy_bytes(Bytes from, MutableBytes to) {
  std::copy_n(from.begin(), std::min(from.size(), to.size()), to.begin());
}

inline void wipe(MutableBytes bytes) { mbedtls_platform_zeroize(bytes.data(), bytes.size()); }

// The value of up to four bytes.
inline uint32_t load_le(Bytes bytes) {
  uint32_t value = 0;
  for (size_t i = std::min(bytes.size(), sizeof value); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

inline void store_le(MutableBytes bytes, uint32_t value) {
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(std::exchange(value, value >> 8));
}

// The part of `bytes` that an untrusted offset and size name, if it lies inside.
inline std::optional<MutableBytes> slice(MutableBytes bytes, size_t offset, size_t size) {
  if (offset > bytes.size() || size > bytes.size() - offset) return std::nullopt;
  return bytes.subspan(offset, size);
}

// Walks through a buffer. A step past the end yields nothing and is remembered, so that a whole
// record can be read or written first and ok() asked once.
template <typename Span>
class Cursor {
 public:
  explicit Cursor(Span bytes) : rest_(bytes) {}

  Span take(size_t size) {
    ok_ = ok_ && size <= rest_.size();
    if (!ok_) return {};
    return std::exchange(rest_, rest_.subspan(size)).first(size);
  }

  uint8_t u8() { return static_cast<uint8_t>(load_le(take(1))); }
  uint16_t u16() { return static_cast<uint16_t>(load_le(take(2))); }
  uint32_t u32() { return load_le(take(4)); }

  void put_u32(uint32_t value) { store_le(take(4), value); }
  void put(Bytes bytes) { copy_bytes(bytes, take(bytes.size())); }

  void require(bool condition) { ok_ = ok_ && condition; }
  bool ok() const { return ok_; }
  Span rest() const { return rest_; }

 private:
  Span rest_;
  bool ok_ = true;
};

using Reader = Cursor<Bytes>;
using Writer = Cursor<MutableBytes>;

// Key material on the stack.
template <size_t N>
struct Secret : std::array<uint8_t, N> {
  Secret() : std::array<uint8_t, N>{} {}
  ~Secret() { wipe(*this); }
};

// The base of everything that lives on the secure heap. `new` gives null when memory is short.
struct HeapObject {
  static void* operator new(size_t size) noexcept { return qsee_malloc(size); }
  static void operator delete(void* block) { qsee_free(block); }
};

template <typename T>
std::unique_ptr<T> make() {
  return std::unique_ptr<T>(new T());
}

// Bytes on the secure heap; false when there are none, or memory was short.
class HeapBytes {
 public:
  HeapBytes() = default;

  static HeapBytes zeroed(size_t size) {
    HeapBytes block;
    block.data_.reset(static_cast<uint8_t*>(qsee_malloc(size)));
    block.size_ = size;
    wipe(block.bytes());
    return block;
  }

  // The bytes followed by zeros, `size` in all.
  static HeapBytes padded(Bytes bytes, size_t size) {
    HeapBytes block = zeroed(size);
    copy_bytes(bytes, block.bytes());
    return block;
  }

  static HeapBytes terminated(Bytes text) { return padded(text, text.size() + 1); }

  explicit operator bool() const { return data_ != nullptr; }
  MutableBytes bytes() const { return {data_.get(), data_ ? size_ : 0}; }
  char* text() const { return reinterpret_cast<char*>(data_.get()); }

 private:
  struct Free {
    void operator()(uint8_t* block) const { qsee_free(block); }
  };

  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

}  // namespace trezlet
