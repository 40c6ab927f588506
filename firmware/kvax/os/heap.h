// Ownership of OsHeap memory. Any allocation can fail, so each one here says whether it did.
// Firmware code uses these, vector.h and string.h, and never `new` or the standard containers.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "kvax/os.h"
#include "util/bytes.h"

namespace kvax {

inline constexpr size_t kHeapAlignment = 16;

// All 0 while there is no OsHeap.
struct HeapUsage {
  size_t size;
  size_t available;
  size_t least_available;  // The low-water mark since the heap was made.
};

HeapUsage heap_usage();

namespace detail {

// Through a constructor where T has one, else member by member.
template <typename T, typename... Args>
T* construct(void* memory, Args&&... args) {
  static_assert(alignof(T) <= kHeapAlignment);
  if constexpr (std::is_aggregate_v<T> && sizeof...(Args) > 0) {
    return new (memory) T{std::forward<Args>(args)...};
  } else {
    return new (memory) T(std::forward<Args>(args)...);
  }
}

}  // namespace detail

struct HeapDeleter {
  template <typename T>
  void operator()(T* object) const {
    const void* block = object;
    // A base class need not lie at the start of the block.
    if constexpr (std::is_polymorphic_v<T>) block = dynamic_cast<const void*>(object);
    std::destroy_at(object);
    kvax_os_free(const_cast<void*>(block));
  }
};

// To pass one through a queue, send release() and wrap the pointer again on arrival.
template <typename T>
using UniquePtr = std::unique_ptr<T, HeapDeleter>;

// Null when OsHeap is exhausted; the arguments are then left as they were.
template <typename T, typename... Args>
[[nodiscard]] UniquePtr<T> try_make_unique(Args&&... args) {
  void* memory = kvax_os_malloc(sizeof(T));
  if (!memory) return nullptr;
  return UniquePtr<T>(detail::construct<T>(memory, std::forward<Args>(args)...));
}

// Keeps an object alive for as long as any task still works with it. Copies allocate nothing.
template <typename T>
class SharedPtr {
 public:
  constexpr SharedPtr() = default;
  constexpr SharedPtr(std::nullptr_t) {}
  SharedPtr(const SharedPtr& other) : block_(other.block_) {
    if (block_) ++block_->owners;
  }
  SharedPtr(SharedPtr&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedPtr& operator=(SharedPtr other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedPtr() { reset(); }

  void reset() {
    Block* block = std::exchange(block_, nullptr);
    if (block && --block->owners == 0) HeapDeleter{}(block);
  }

  T* get() const { return block_ ? &block_->value : nullptr; }
  T& operator*() const { return block_->value; }
  T* operator->() const { return &block_->value; }
  explicit operator bool() const { return block_ != nullptr; }
  bool operator==(const SharedPtr&) const = default;

 private:
  template <typename U, typename... Args>
  friend SharedPtr<U> try_make_shared(Args&&... args);

  struct Block {
    template <typename... Args>
    explicit Block(std::in_place_t, Args&&... args) {
      detail::construct<T>(&value, std::forward<Args>(args)...);
    }
    ~Block() { std::destroy_at(&value); }

    std::atomic<uint32_t> owners = 1;
    union {
      T value;
    };
  };

  Block* block_ = nullptr;
};

// Null when OsHeap is exhausted.
template <typename T, typename... Args>
SharedPtr<T> try_make_shared(Args&&... args) {
  using Block = typename SharedPtr<T>::Block;
  SharedPtr<T> shared;
  shared.block_ = try_make_unique<Block>(std::in_place, std::forward<Args>(args)...).release();
  return shared;
}

// Bytes whose number is known when they are allocated. It converts to util::Bytes and
// util::MutableBytes. A call that fails leaves it as it was.
class Buffer {
 public:
  constexpr Buffer() = default;
  // Takes over a block of OsHeap, such as one that release() gave up.
  Buffer(uint8_t* block, size_t size) : data_(block), size_(size) {}
  Buffer(Buffer&& other) noexcept { *this = std::move(other); }
  Buffer& operator=(Buffer&& other) noexcept {
    size_ = std::exchange(other.size_, 0);
    data_ = std::move(other.data_);
    return *this;
  }

  // Replaces the contents with `size` zeros.
  [[nodiscard]] bool allocate(size_t size);
  [[nodiscard]] bool assign(util::Bytes bytes);
  void truncate(size_t size) { size_ = std::min(size, size_); }
  void reset() { *this = {}; }
  [[nodiscard]] uint8_t* release() {
    size_ = 0;
    return data_.release();
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  uint8_t* begin() { return data(); }
  const uint8_t* begin() const { return data(); }
  uint8_t* end() { return data() + size_; }
  const uint8_t* end() const { return data() + size_; }
  uint8_t& operator[](size_t index) { return data()[index]; }
  uint8_t operator[](size_t index) const { return data()[index]; }
  util::MutableBytes span() { return {data(), size_}; }
  util::Bytes span() const { return {data(), size_}; }

 private:
  UniquePtr<uint8_t> data_;
  size_t size_ = 0;
};

}  // namespace kvax
