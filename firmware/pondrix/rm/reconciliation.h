// A program may have been built against shorter records than the firmware's. Its handler then
// works on a widened copy, whose front goes back to the program afterwards.
#pragma once

#include "kvax/os/heap.h"

namespace pondrix {

class ReconciledBuffer {
 public:
  enum class Fit { kEqual, kWidened, kTooLarge, kNoMemory };

  // A missing buffer counts as one of size 0.
  ReconciledBuffer(void* programs, uint16_t firmware_size);
  ~ReconciledBuffer();
  ReconciledBuffer(const ReconciledBuffer&) = delete;
  ReconciledBuffer& operator=(const ReconciledBuffer&) = delete;

  Fit fit() const { return fit_; }
  uint16_t program_size() const { return program_size_; }
  void* get() { return fit_ == Fit::kWidened ? widened_.data() : programs_; }

 private:
  Fit widen(uint16_t size);

  void* programs_;
  uint16_t program_size_;
  kvax::Buffer widened_;
  Fit fit_ = Fit::kEqual;
};

}  // namespace pondrix
