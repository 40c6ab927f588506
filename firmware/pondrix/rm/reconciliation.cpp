#include "pondrix/rm/reconciliation.h"

#include <cstring>

namespace pondrix {
namespace {

uint16_t size_at(const void* buffer) {
  uint16_t size = 0;
  if (buffer) std::memcpy(&size, buffer, sizeof size);
  return size;
}

}  // namespace

ReconciledBuffer::ReconciledBuffer(void* programs, uint16_t firmware_size)
    : programs_(programs), program_size_(size_at(programs)) {
  if (program_size_ > firmware_size) fit_ = Fit::kTooLarge;
  if (program_size_ < firmware_size) fit_ = widen(firmware_size);
}

ReconciledBuffer::~ReconciledBuffer() {
  if (fit_ != Fit::kWidened || !programs_) return;
  std::memcpy(widened_.data(), &program_size_, sizeof program_size_);
  std::memcpy(programs_, widened_.data(), program_size_);
}

ReconciledBuffer::Fit ReconciledBuffer::widen(uint16_t size) {
  // A record's size may leave out the padding at its end.
  if (!widened_.allocate(size + alignof(void*))) return Fit::kNoMemory;
  if (programs_) std::memcpy(widened_.data(), programs_, program_size_);
  std::memcpy(widened_.data(), &size, sizeof size);
  return Fit::kWidened;
}

}  // namespace pondrix
