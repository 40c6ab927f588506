#include "kvax/os/heap.h"

namespace kvax {

bool Buffer::allocate(size_t size) {
  uint8_t* block = nullptr;
  if (size > 0) {
    block = static_cast<uint8_t*>(kvax_os_calloc(size));
    if (!block) return false;
  }
  *this = Buffer(block, size);
  return true;
}

bool Buffer::assign(util::Bytes bytes) {
  Buffer copy;
  if (!copy.allocate(bytes.size())) return false;
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  *this = std::move(copy);
  return true;
}

}  // namespace kvax
