// The codec's own conveniences over its host: scoped memory, whole transfers, formatted messages.
#pragma once

#include <memory>
#include <type_traits>

#include "fota/q6zip/host.h"

namespace q6zip {

// Zeroed elements in the host's memory, held to the end of the scope.
template <typename T>
class Buffer {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  explicit Buffer(Host& host) : host_(host) {}
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() {
    if (!elements_.empty()) host_.release(elements_.data());
  }

  // Call at most once.
  [[nodiscard]] bool allocate(size_t count = 1) {
    if (count == 0) return true;
    T* const memory = static_cast<T*>(host_.allocate(count * sizeof(T)));
    if (!memory) return false;
    std::uninitialized_value_construct_n(memory, count);
    elements_ = {memory, count};
    return true;
  }

  std::span<T> span() const { return elements_; }
  T& operator*() const { return elements_.front(); }

 private:
  Host& host_;
  std::span<T> elements_;
};

// Reads consecutive items from a source.
class Input {
 public:
  Input(Source& source, uint32_t position) : source_(source), position_(position) {}

  // Returns the number of bytes that were there.
  size_t read_some(std::span<uint8_t> buffer) {
    const size_t count = buffer.empty() ? 0 : source_.read(position_, buffer);
    position_ += count;
    return count;
  }

  [[nodiscard]] bool read(std::span<uint8_t> buffer) { return read_some(buffer) == buffer.size(); }
  void skip(uint32_t count) { position_ += count; }
  uint32_t position() const { return position_; }

 private:
  Source& source_;
  uint32_t position_;
};

// Writes consecutive items to a sink, from position 0.
class Output {
 public:
  explicit Output(Sink& sink) : sink_(sink) {}

  [[nodiscard]] bool write(std::span<const uint8_t> bytes) {
    if (!bytes.empty() && sink_.write(size_, bytes) != bytes.size()) return false;
    size_ += bytes.size();
    return true;
  }

  uint32_t size() const { return size_; }

 private:
  Sink& sink_;
  uint32_t size_ = 0;
};

[[gnu::format(printf, 2, 3)]] void print(Host& host, const char* format, ...);

}  // namespace q6zip
