// A growable array on OsHeap. A call that finds no memory says so and leaves the array as it was.
#pragma once

#include <algorithm>
#include <span>

#include "kvax/os/heap.h"

namespace kvax {

template <typename T>
class Vector {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  constexpr Vector() = default;
  Vector(Vector&& other) noexcept { swap(other); }
  Vector& operator=(Vector&& other) noexcept {
    Vector(std::move(other)).swap(*this);
    return *this;
  }
  ~Vector() {
    clear();
    if (data_) kvax_os_free(data_);
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  const T* begin() const { return data_; }
  T* end() { return data_ + size_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t index) { return data_[index]; }
  const T& operator[](size_t index) const { return data_[index]; }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  std::span<T> span() { return {data_, size_}; }
  std::span<const T> span() const { return {data_, size_}; }

  [[nodiscard]] bool reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    Vector larger;
    if (!larger.allocate(capacity)) return false;
    move_into(larger);
    return true;
  }

  // The new element, or null.
  template <typename... Args>
  [[nodiscard]] T* emplace_back(Args&&... args) {
    const auto fill = [&](T* slot) { detail::construct<T>(slot, std::forward<Args>(args)...); };
    return extend(1, fill) ? &back() : nullptr;
  }
  [[nodiscard]] bool push_back(const T& value) { return emplace_back(value) != nullptr; }
  [[nodiscard]] bool push_back(T&& value) { return emplace_back(std::move(value)) != nullptr; }

  [[nodiscard]] bool insert(const T* position, T value) {
    const auto index = position - data_;
    if (!push_back(std::move(value))) return false;
    std::rotate(begin() + index, end() - 1, end());
    return true;
  }

  [[nodiscard]] bool append(std::span<const T> values) {
    return extend(values.size(),
                  [&](T* slots) { std::uninitialized_copy(values.begin(), values.end(), slots); });
  }

  [[nodiscard]] bool assign(std::span<const T> values) {
    Vector copy;
    if (!copy.reserve(values.size()) || !copy.append(values)) return false;
    swap(copy);
    return true;
  }

  // Added numbers are 0.
  [[nodiscard]] bool resize(size_t size) {
    truncate(size);
    const size_t added = size - size_;
    return extend(added, [&](T* slots) { std::uninitialized_value_construct_n(slots, added); });
  }

  // These keep the memory; assign {} to give it back.
  void truncate(size_t size) {
    while (size_ > size) pop_back();
  }
  void clear() { truncate(0); }
  void pop_back() { std::destroy_at(data_ + --size_); }

  // Returns the element that follows the erased ones.
  T* erase(T* first, T* last) {
    if (first != last) truncate(static_cast<size_t>(std::move(last, end(), first) - data_));
    return first;
  }
  T* erase(T* position) { return erase(position, position + 1); }

  // Returns how many were erased.
  template <typename Predicate>
  size_t erase_if(Predicate matches) {
    const size_t before = size_;
    erase(std::remove_if(begin(), end(), matches), end());
    return before - size_;
  }

  // The first match, or null.
  template <typename Predicate>
  const T* find_if(Predicate matches) const {
    const T* found = std::find_if(begin(), end(), matches);
    return found == end() ? nullptr : found;
  }
  template <typename Predicate>
  T* find_if(Predicate matches) {
    return const_cast<T*>(std::as_const(*this).find_if(matches));
  }

  void swap(Vector& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  // NOLINTNEXTLINE(bugprone-sizeof-expression): T may be a pointer; its size is what is meant.
  static constexpr size_t max_size() { return PTRDIFF_MAX / sizeof(T); }

  bool allocate(size_t capacity) {
    static_assert(alignof(T) <= kHeapAlignment);
    // NOLINTNEXTLINE(bugprone-sizeof-expression)
    if (capacity <= max_size()) data_ = static_cast<T*>(kvax_os_malloc(capacity * sizeof(T)));
    if (data_) capacity_ = capacity;
    return data_ != nullptr;
  }

  void move_into(Vector& larger) {
    std::uninitialized_move(begin(), end(), larger.data_);
    larger.size_ = size_;
    swap(larger);
  }

  // `fill` constructs the new elements. It runs before the old ones move, as it may copy from them.
  template <typename Fill>
  bool extend(size_t count, Fill fill) {
    if (count > max_size() - size_) return false;
    const size_t needed = size_ + count;
    if (needed <= capacity_) {
      fill(end());
    } else {
      // Room to spare is worth having, but not worth failing for.
      Vector larger;
      const size_t roomy = 2 * capacity_;
      if (!(roomy > needed && larger.allocate(roomy)) && !larger.allocate(needed)) return false;
      fill(larger.data_ + size_);
      move_into(larger);
    }
    size_ = needed;
    return true;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace kvax
