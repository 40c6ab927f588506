// What every part of a run shares: the port, the working flags, the RAM and the progress.
#pragma once

#include "fota/delta/allocator.h"
#include "fota/delta/header.h"
#include "fota/delta/progress.h"
#include "fota/delta/tracer.h"

namespace fota::delta {

constexpr uint8_t kErased = 0xFF;
constexpr uint32_t kMaxObjectSize = 0x7FFFFFFE;  // so that two offsets add up without overflow

constexpr uint64_t divide_up(uint64_t size, uint64_t unit) { return (size + unit - 1) / unit; }
constexpr uint32_t size32(Bytes bytes) { return static_cast<uint32_t>(bytes.size()); }
constexpr unsigned long long llu(uint64_t value) { return value; }  // for "%llx" on any target

enum class Polynomial { kCrc32, kCrc32c };

class Engine : public Tracer {
 public:
  explicit Engine(Port& device_port) : Tracer(device_port) {}

  // Makes a header's two flag words the working ones.
  void adopt(const SectionHeader& header);
  // An inner delta says for itself how it is compressed and verified.
  void adopt_inner(const SectionHeader& header);
  bool has_runtype(uint32_t bits) const { return runtype_ & bits; }

  // Continues the signature `seed` over `bytes`.
  uint32_t signature(Bytes bytes, uint32_t seed = 0, Polynomial = Polynomial::kCrc32) const;
  Status read_delta(uint64_t offset, MutableBytes out) const;
  void tick_if(uint32_t watchdog_option) const;

  void report_progress() { report(progress.percent()); }
  void report(uint32_t percent);

  Allocator ram{*this};
  Progress progress;

 private:
  uint32_t runtype_ = 0;
};

// Bytes that can be read at any offset.
class Source {
 public:
  virtual Status read(uint32_t offset, MutableBytes out) = 0;

 protected:
  ~Source() = default;
};

// Bytes that can be written at any offset.
class Sink {
 public:
  virtual Status write(uint32_t offset, Bytes data) = 0;

 protected:
  ~Sink() = default;
};

// Calls `visit(offset, part)` for each part of `bytes` that stays within one multiple of `unit`.
template <typename Span, typename Visit>
Status for_each_part(uint32_t offset, Span bytes, uint32_t unit, Visit visit) {
  while (!bytes.empty()) {
    const uint32_t length = std::min(size32(bytes), unit - offset % unit);
    QX_TRY(visit(offset, bytes.first(length)));
    offset += length;
    bytes = bytes.subspan(length);
  }
  return Status::kOk;
}

}  // namespace fota::delta
