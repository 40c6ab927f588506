#include "platform/static_pool.h"

#include <sys/mman.h>

namespace platform {
namespace {

constexpr uint32_t kMiB = 1024 * 1024;

// The host provides a page only when it is first touched.
struct Bank {
  uint32_t address;
  uint32_t size;
  uint8_t* memory = nullptr;
};

Bank banks[] = {{0x00000000, 64 * kMiB}, {0x80000000, 256 * kMiB}};

}  // namespace

std::span<uint8_t> map_static_pool(uint32_t address, size_t size) {
  for (Bank& bank : banks) {
    const uint32_t offset = address - bank.address;
    if (offset >= bank.size || size > bank.size - offset) continue;
    if (!bank.memory) {
      void* memory = ::mmap(nullptr, bank.size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (memory == MAP_FAILED) break;
      bank.memory = static_cast<uint8_t*>(memory);
    }
    return {bank.memory + offset, size};
  }
  return {};
}

}  // namespace platform
