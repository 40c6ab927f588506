// The byte ring of the serial channels and the internal AT instances. It has no lock of its own.
#pragma once

#include <algorithm>

#include "kvax/os/heap.h"

namespace atp {

// It holds one byte less than its size; before allocate(), none.
class Ring {
 public:
  // The size is a power of two.
  [[nodiscard]] bool allocate(size_t size) {
    clear();
    return buffer_.allocate(size);
  }
  void reset() { *this = {}; }
  void clear() { write_ = read_ = 0; }

  size_t held() const { return (write_ - read_) & mask(); }
  size_t free() const { return mask() - held(); }

  // Both move as much as they can, and give the number of bytes.
  size_t write(util::Bytes bytes) {
    const size_t count = std::min(bytes.size(), free());
    const size_t first = std::min(count, buffer_.size() - write_);
    std::copy_n(bytes.data(), first, buffer_.data() + write_);
    std::copy_n(bytes.data() + first, count - first, buffer_.data());
    write_ = (write_ + count) & mask();
    return count;
  }

  size_t read(util::MutableBytes out) {
    const size_t count = std::min(out.size(), held());
    const size_t first = std::min(count, buffer_.size() - read_);
    std::copy_n(buffer_.data() + read_, first, out.data());
    std::copy_n(buffer_.data(), count - first, out.data() + first);
    read_ = (read_ + count) & mask();
    return count;
  }

 private:
  size_t mask() const { return buffer_.empty() ? 0 : buffer_.size() - 1; }

  kvax::Buffer buffer_;
  size_t write_ = 0;
  size_t read_ = 0;
};

}  // namespace atp
