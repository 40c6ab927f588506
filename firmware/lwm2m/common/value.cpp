/*
 * Reads numbers out of raw bytes by their length, and manages the buffer of an owned value.
 * resize() and append() grow through reserve(), the one place that allocates; set() is clear() and
 * then append(). The capacity alone tells whether storage_ holds the bytes or a pointer.
 */
#include "lwm2m/common/value.h"

#include <cstring>
#include <utility>

#include "kvax/os.h"

namespace lwm2m {
namespace {

// Values come from anywhere and need not be aligned.
template <typename T>
T load(util::Bytes bytes) {
  T number;
  std::memcpy(&number, bytes.data(), sizeof number);
  return number;
}

}  // namespace

std::optional<int64_t> ValueView::integer() const {
  switch (size()) {
    // Sign-extends: the single byte 0xFF gives -1, not 255.
    case sizeof(int8_t):
      return load<int8_t>(bytes_);
    case sizeof(int16_t):
      return load<int16_t>(bytes_);
    case sizeof(int32_t):
      return load<int32_t>(bytes_);
    case sizeof(int64_t):
      return load<int64_t>(bytes_);
    default:
      return std::nullopt;
  }
}

std::optional<double> ValueView::real() const {
  if (size() == sizeof(float)) return load<float>(bytes_);
  if (size() == sizeof(double)) return load<double>(bytes_);
  return std::nullopt;
}

std::optional<bool> ValueView::boolean() const {
  const auto number = integer();
  if (!number) return std::nullopt;
  return *number != 0;
}

std::optional<ObjectLink> ValueView::link() const {
  if (size() != sizeof(ObjectLink)) return std::nullopt;
  return load<ObjectLink>(bytes_);
}

Value::~Value() {
  if (on_heap()) kvax_os_free(storage_.heap);
}

void Value::swap(Value& other) {
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(storage_, other.storage_);
}

bool Value::reserve(size_t size) {
  if (size <= capacity_) return true;
  // size_ is below size here, so this bound also keeps 2 * size_ within the 32-bit capacity_.
  if (size > INT32_MAX) return false;
  // Doubling spares a copy at each small append: 10 bytes plus 1 need 11 and get 20.
  const size_t capacity = std::max<size_t>(size, 2 * size_);
  Value larger;
  larger.storage_.heap = static_cast<uint8_t*>(kvax_os_malloc(capacity));
  if (!larger.storage_.heap) return false;
  larger.capacity_ = capacity;
  larger.size_ = size_;
  std::copy_n(bytes().begin(), size_, larger.storage_.heap);
  // The old storage goes to larger, whose destructor frees it if it was on the heap.
  swap(larger);
  return true;
}

bool Value::resize(size_t size) {
  if (!reserve(size)) return false;
  const size_t before = std::exchange(size_, size);
  // clear() and shrinking leave old bytes behind, so regained space must be zeroed.
  if (size > before) std::fill(bytes().begin() + before, bytes().end(), 0);
  return true;
}

bool Value::append(ValueView more) {
  if (!reserve(size_ + more.size())) return false;
  size_ += more.size();
  std::copy_n(more.bytes().begin(), more.size(), bytes().end() - more.size());
  return true;
}

Code Value::set(ValueView value) {
  // Keeps the buffer for reuse; if append() fails, the value stays empty.
  clear();
  return append(value) ? Code::kContent : Code::kInternalError;
}

}  // namespace lwm2m
