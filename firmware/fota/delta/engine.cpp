#include "fota/delta/engine.h"

#include <zlib.h>

#include <array>

namespace fota::delta {
namespace {

constexpr uint32_t kSignatureTickBytes = 8192;
constexpr uint32_t kCastagnoliPolynomial = 0x82F63B78;

constexpr auto kCastagnoliTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < table.size(); ++byte) {
    uint32_t value = byte;
    for (int bit = 0; bit < 8; ++bit) value = value >> 1 ^ (value & 1 ? kCastagnoliPolynomial : 0);
    table[byte] = value;
  }
  return table;
}();

uint32_t crc32c(uint32_t seed, Bytes bytes) {
  uint32_t value = ~seed;
  for (const uint8_t byte : bytes) value = value >> 8 ^ kCastagnoliTable[(value ^ byte) & 0xFF];
  return ~value;
}

}  // namespace

void Engine::adopt(const SectionHeader& header) {
  flags_ = (flags_ & flag::kDiagnostic) | header.flags;
  runtype_ = (runtype_ & runtype::kLasting) | header.runtype_flags;
}

void Engine::adopt_inner(const SectionHeader& header) {
  flags_ = (flags_ & ~flag::kCompressionType) | header.flags;
  runtype_ |= header.runtype_flags;
}

uint32_t Engine::signature(Bytes bytes, uint32_t seed, Polynomial polynomial) const {
  while (!bytes.empty()) {
    tick_if(runtype::kTickOften);
    const Bytes part = bytes.first(std::min(size32(bytes), kSignatureTickBytes));
    seed = polynomial == Polynomial::kCrc32c
               ? crc32c(seed, part)
               : static_cast<uint32_t>(crc32(seed, part.data(), size32(part)));
    bytes = bytes.subspan(part.size());
  }
  return seed;
}

Status Engine::read_delta(uint64_t offset, MutableBytes out) const {
  QX_TRY(port.qx_port_read_delta(offset, out));
  if (has_flag(flag::kLogDeltaReads)) {
    trace("Tolvane: Read from delta - offset 0x%08x%08x, size 0x%x, sig 0x%x\n",
          static_cast<uint32_t>(offset >> 32), static_cast<uint32_t>(offset), size32(out),
          signature(out));
  }
  return Status::kOk;
}

void Engine::tick_if(uint32_t watchdog_option) const {
  if (has_runtype(watchdog_option)) port.qx_port_tick();
}

void Engine::report(uint32_t percent) {
  if (percent <= progress.reported) return;
  progress.reported = percent;
  if (!has_runtype(runtype::kNoProgress)) port.qx_port_progress(percent);
  port.qx_port_tick();
}

}  // namespace fota::delta
